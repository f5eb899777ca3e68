# Sanitizer builds: KORVO_SANITIZE is passed to -fsanitize for every target.
# Undefined behaviour halts at the first report so that CTest sees a failure.
if(KORVO_SANITIZE)
  add_compile_options(-fsanitize=${KORVO_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KORVO_SANITIZE})
  if(KORVO_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()
