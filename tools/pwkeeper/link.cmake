# pwkeeper: its dialogue hooks are kiv's terminal prompts (only they are taken
# from kiv's hooks, with the terminal writer of kiv's archive); the
# password-file and field-reader modules of the server archive (with crypt);
# lists and strings of the library.
target_link_libraries(${tool} PRIVATE kivhooks kivcore vexadcore hypertext crypt)
