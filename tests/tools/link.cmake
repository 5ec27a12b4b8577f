# mapclick's reader and hit tests are tested in place: its sources but its main.
target_sources(tools_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/mapclick/MapFile.cpp
  ${CMAKE_SOURCE_DIR}/tools/mapclick/MapClick.cpp)
target_include_directories(tools_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/mapclick)
target_link_libraries(tools_tests PRIVATE vexadcore hypertext)
