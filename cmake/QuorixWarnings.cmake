# Warnings every target of ours is built with; both g++ and clang must stay quiet.
function(quorix_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Wnull-dereference)
endfunction()
