add_library(veltra_warnings INTERFACE)
target_compile_options(veltra_warnings INTERFACE -Wall -Wextra -Wshadow -Werror)
