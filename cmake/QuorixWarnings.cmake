# Warnings every target of ours is built with; both g++ and clang must stay
# quiet.  QUORIX_WERROR turns them into errors: scripts/test sets it, so that
# a new warning fails the suite; it stays off by default, so that a newer
# compiler's new warnings do not break a user's build.
option(QUORIX_WERROR "Treat compiler warnings in the project's own targets as errors" OFF)

# -Werror alone, for targets that choose their own warnings (the examples).
function(quorix_werror target)
  if(QUORIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(quorix_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Wnull-dereference)
  quorix_werror(${target})
endfunction()
