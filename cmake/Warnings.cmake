# Warnings are errors on our own code (not on the libraries we build against).
function(kestrune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
