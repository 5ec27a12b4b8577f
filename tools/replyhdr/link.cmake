# replyhdr: dates, time spans and status texts of the server archive, strings of the library.
target_link_libraries(${tool} PRIVATE vexadcore hypertext)
