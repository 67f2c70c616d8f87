# Compile settings shared by the root, fuzz and bench projects. Runs must
# repeat bit for bit from their seed on every machine: plain IEEE double
# arithmetic, no contraction into fused multiply-add, no fast-math.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math)
