# Compiler and linker flags of the shipped build: Debian's hardening, and no build paths in the binaries.

# Hardening: stack protector, fortified C library calls, a position-independent executable and a read-only
# relocation table bound at start (Debian's hardening=+all), and the stack clash protection where the compiler
# has it for the target. On by default in the optimised build types (_FORTIFY_SOURCE needs optimisation); off
# with the sanitizers and in the fuzz build, whose run-time checks they would get in the way of. No
# -fcf-protection: Debian 12's C start files lack the mark, so the linker would drop it from every program.
option(HOSTTOOLS_HARDEN "Hardening flags in the Release, RelWithDebInfo and MinSizeRel builds" ON)
if(HOSTTOOLS_HARDEN AND NOT HOSTTOOLS_SANITIZE AND NOT HOSTTOOLS_FUZZ)
  set(hosttools_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${hosttools_optimised}:-fstack-protector-strong;-fPIE>")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fstack-clash-protection HOSTTOOLS_HAS_STACK_CLASH_PROTECTION)
  if(HOSTTOOLS_HAS_STACK_CLASH_PROTECTION)
    add_compile_options("$<${hosttools_optimised}:-fstack-clash-protection>")
  endif()
  add_compile_definitions("$<${hosttools_optimised}:_FORTIFY_SOURCE=2>")
  add_link_options("$<${hosttools_optimised}:-pie;LINKER:-z,relro,-z,now>")
endif()

# Reproducible builds: source and build paths are written into the binaries as "." (debug information,
# __FILE__), so that two build directories of one commit give the same bytes. Where the build directory is
# below the source directory the later, longer mapping wins.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
