# mapclick's reader and hit tests, and pwkeeper's file handling, are tested
# in place: their sources but their mains.
target_sources(tools_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/mapclick/MapFile.cpp
  ${CMAKE_SOURCE_DIR}/tools/mapclick/MapClick.cpp
  ${CMAKE_SOURCE_DIR}/tools/pwkeeper/PasswdFile.cpp)
target_include_directories(tools_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/mapclick
  ${CMAKE_SOURCE_DIR}/tools/pwkeeper)
target_link_libraries(tools_tests PRIVATE vexadcore hypertext)
