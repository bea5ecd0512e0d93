# BPF programs and their light skeletons, for every folder that builds one
# (app/bpf, app/catch/bpf):
#   PROGRAM.bpf.c --clang -target bpf--> STEM.bpf.o
#                 --bpftool gen skeleton -L--> STEM.lskel.h
# Each program is CO-RE against a type header of its folder's own, so
# neither the running kernel nor its vmlinux.h takes part in the build; at
# run time a light skeleton needs only libc and the bpf system call, never
# libbpf. Included by each such folder once its feature is switched on.
include_guard(GLOBAL)

find_program(FDC_BPF_CLANG NAMES clang clang-16 clang-15 clang-14
             DOC "clang that compiles the BPF programs")
find_program(FDC_BPFTOOL NAMES bpftool HINTS /usr/sbin /sbin
             DOC "bpftool that writes the light skeletons")
find_path(FDC_LIBBPF_INCLUDE_DIR NAMES bpf/skel_internal.h
          DOC "libbpf-dev's headers (bpf_helpers.h, skel_internal.h)")

if(FDC_BPF_CLANG AND NOT DEFINED CACHE{FDC_BPF_CLANG_TARGETS_BPF})
  execute_process(COMMAND ${FDC_BPF_CLANG} -target bpf -O2 -x c -c -o /dev/null -
                  INPUT_FILE /dev/null RESULT_VARIABLE bpf_result OUTPUT_QUIET ERROR_QUIET)
  if(bpf_result EQUAL 0)
    set(FDC_BPF_CLANG_TARGETS_BPF ON CACHE INTERNAL "")
  endif()
endif()

# libbpf 1.1's skel_internal.h takes one mapped size where bpftool 7.1's
# skeletons pass a value size and an entry count; app/bpf/light_skeleton.h
# adapts unless the header already takes both.
if(FDC_LIBBPF_INCLUDE_DIR)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_INCLUDES ${FDC_LIBBPF_INCLUDE_DIR})
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles([[
#include <bpf/skel_internal.h>
int main(void) { return skel_prep_map_data((const void*)0, 1, 1, 1) != 0; }
]] FDC_SKEL_HELPERS_TAKE_ENTRIES)
  unset(CMAKE_REQUIRED_INCLUDES)
  unset(CMAKE_REQUIRED_QUIET)
endif()

# fdc_bpf_require_tools(FEATURE OPTION): stops the configure, saying what is
# missing, unless clang (targeting bpf), bpftool and libbpf-dev's headers
# are all there; FEATURE names what needs them, OPTION switches it off.
function(fdc_bpf_require_tools feature option)
  set(missing "")
  if(NOT FDC_BPF_CLANG)
    list(APPEND missing "clang")
  endif()
  if(NOT FDC_BPFTOOL)
    list(APPEND missing "bpftool")
  endif()
  if(NOT FDC_LIBBPF_INCLUDE_DIR)
    list(APPEND missing "libbpf-dev (bpf/skel_internal.h)")
  endif()
  if(FDC_BPF_CLANG AND NOT FDC_BPF_CLANG_TARGETS_BPF)
    list(APPEND missing "a clang that targets bpf (${FDC_BPF_CLANG} does not)")
  endif()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "${feature} needs ${missing_text}: install them with "
                        "'scripts/ensure-packages.sh build' (Debian: clang llvm bpftool libbpf-dev), "
                        "or configure with -D${option}=OFF to build without ${feature}")
  endif()
endfunction()

# fdc_bpf_program(STEM SKELETON_NAME SOURCE FILE SKELETONS LIST_VAR
#                 [FLAGS ...] [DEFINES ...] [DEPENDS ...]): compiles FILE
# (relative to the calling folder, whose headers it may include, as it may
# the project's as "app/bpf/shared_types.h") into
# STEM.bpf.o and writes its light skeleton STEM.lskel.h in the calling
# folder's build folder, appending the skeleton to LIST_VAR. The product's
# compile options (sanitizers, coverage) are for the host; a BPF program is
# built with its own command line alone.
function(fdc_bpf_program stem name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SOURCE;SKELETONS" "FLAGS;DEFINES;DEPENDS")
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${arg_SOURCE})
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${stem}.bpf.o)
  set(skeleton ${CMAKE_CURRENT_BINARY_DIR}/${stem}.lskel.h)
  set(warnings -Wall -Wextra)
  if(FDC_WERROR)
    list(APPEND warnings -Werror)
  endif()
  list(TRANSFORM arg_DEFINES PREPEND -D)
  list(TRANSFORM arg_DEPENDS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${FDC_BPF_CLANG} -target bpf -O2 -g ${warnings} ${arg_FLAGS}
            -I${CMAKE_CURRENT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR} -I${FDC_LIBBPF_INCLUDE_DIR} ${arg_DEFINES}
            -c ${source} -o ${object}
    DEPENDS ${source} ${arg_DEPENDS}
    COMMENT "Compiling the BPF program ${stem}.bpf.o"
    VERBATIM)
  add_custom_command(
    OUTPUT ${skeleton}
    COMMAND sh -c "\"$0\" gen skeleton -L \"$1\" name ${name} > \"$2\"" ${FDC_BPFTOOL}
            ${object} ${skeleton}.part
    COMMAND ${CMAKE_COMMAND} -E rename ${skeleton}.part ${skeleton}
    DEPENDS ${object}
    COMMENT "Writing the light skeleton ${stem}.lskel.h"
    VERBATIM)
  set(${arg_SKELETONS} ${${arg_SKELETONS}} ${skeleton} PARENT_SCOPE)
endfunction()

# fdc_bpf_loader(TARGET): lets TARGET's sources include the light skeletons
# of its folder and app/bpf/light_skeleton.h.
function(fdc_bpf_loader target)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}
                                               ${FDC_LIBBPF_INCLUDE_DIR})
  if(FDC_SKEL_HELPERS_TAKE_ENTRIES)
    target_compile_definitions(${target} PRIVATE FDC_SKEL_HELPERS_TAKE_ENTRIES=1)
  endif()
endfunction()
