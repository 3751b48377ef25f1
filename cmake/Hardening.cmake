# Compiler and linker hardening, as Debian builds its programs: fortified C
# library calls where the code is optimised, stack protector, stack clash
# protection, control-flow protection where the compiler has it, a
# position-independent executable, and relocations made read-only after every
# symbol is bound at start (relro, now).
#
# The sanitizer and fuzz builds keep only the position-independent code and
# the linker part: their instrumentation checks memory itself, and the
# fortified calls would go round its checks.
#
# SORVANE_HARDENED tells the package test whether this build is hardened in
# full.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  # -fPIE everywhere rather than the -fPIC that CMake gives static libraries:
  # the libraries only ever go into executables, and -fPIC would keep the
  # compiler from inlining their global functions.
  add_compile_options(-fPIE)
  add_link_options(-pie)
endif()
add_link_options(LINKER:-z,relro,-z,now)

if(SORVANE_SANITIZE OR SORVANE_FUZZ)
  set(SORVANE_HARDENED OFF CACHE INTERNAL "The build is hardened in full")
  return()
endif()

# Fortified calls need the optimiser. A compiler that fortifies by default
# may have set another level first.
set(sorvane_optimised_configurations Release RelWithDebInfo MinSizeRel)
list(JOIN sorvane_optimised_configurations "," sorvane_optimised)
add_compile_options("$<$<CONFIG:${sorvane_optimised}>:-U_FORTIFY_SOURCE>"
                    "$<$<CONFIG:${sorvane_optimised}>:-D_FORTIFY_SOURCE=2>")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "SORVANE_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()

if(CMAKE_BUILD_TYPE IN_LIST sorvane_optimised_configurations)
  set(SORVANE_HARDENED ON CACHE INTERNAL "The build is hardened in full")
else()
  set(SORVANE_HARDENED OFF CACHE INTERNAL "The build is hardened in full")
endif()
