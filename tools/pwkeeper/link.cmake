# pwkeeper: kiv's archive first, so that the dialogues are its terminal prompts
# and not the server's; the password-file and field-reader modules of the server archive
# (with crypt), the terminal prompts of kiv's archive (only they and the
# terminal writer they use are taken from it), lists and strings of the library.
target_link_libraries(${tool} PRIVATE kivcore vexadcore hypertext crypt)
