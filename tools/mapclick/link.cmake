# mapclick: lists and strings of the library, and the number reader of the server archive.
target_link_libraries(${tool} PRIVATE vexadcore hypertext)
