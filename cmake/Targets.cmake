# Compile options shared by every target, and helpers that turn folders of
# sources into test, benchmark and fuzz executables without per-file lists.

set(OSTRAKON_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(OSTRAKON_WERROR)
  list(APPEND OSTRAKON_WARNINGS -Werror)
endif()

set(OSTRAKON_SANITIZE_FLAGS "")
if(OSTRAKON_ASAN)
  set(OSTRAKON_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
elseif(OSTRAKON_TSAN)
  set(OSTRAKON_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(OSTRAKON_FUZZ)
  list(APPEND OSTRAKON_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
add_compile_options(${OSTRAKON_SANITIZE_FLAGS})
add_link_options(${OSTRAKON_SANITIZE_FLAGS})

function(ostrakon_target_defaults target)
  target_compile_options(${target} PRIVATE ${OSTRAKON_WARNINGS})
  target_compile_definitions(${target} PRIVATE OSTRAKON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# One test executable per *_test.cpp in DIR, labelled LABEL; files named
# *_peer_test.cpp (or *_peer_concurrency_test.cpp) talk to a real server and
# are also labelled "peer", files named *_concurrency_test.cpp are also
# labelled "concurrency" (run under TSan).
# Further arguments, and OSTRAKON_TEST_LINK_<label>, are libraries the tests
# link besides the engine; OSTRAKON_TEST_SUPPORT_<label> names support sources
# shared with another folder.
function(ostrakon_add_test_dir dir label)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  list(APPEND support ${OSTRAKON_TEST_SUPPORT_${label}})
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src} ${support})
    ostrakon_target_defaults(${target})
    target_link_libraries(${target} PRIVATE ostrakon_core ostrakon_testing ${ARGN}
                                            ${OSTRAKON_TEST_LINK_${label}} GTest::gtest_main
                                            GTest::gmock)
    add_test(NAME ${target} COMMAND ${target})
    set(labels ${label})
    if(name MATCHES "_peer(_concurrency)?_test$")
      list(APPEND labels peer)
    endif()
    if(name MATCHES "_concurrency_test$")
      list(APPEND labels concurrency)
    endif()
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 900)
  endforeach()
endfunction()
