# The user-interface texts and their language tables. The program links the
# text resources (on Windows the compiled string tables) and reads the texts'
# source file to compare every string.
updater_add_tests(app_ui_texts_tests SOURCES app_ui_texts_test.cpp LIBS app ui_text_resources)
target_compile_definitions(app_ui_texts_tests PRIVATE
  UPDATER_UI_TEXTS_SOURCE="${PROJECT_SOURCE_DIR}/resources/ui_texts.tsv")
