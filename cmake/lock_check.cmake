# `make tsa`: the code that takes locks, compiled where clang's lock analysis is on (every clang
# build; see CMakeLists.txt): every library, and the programs whose own files hold locked members
# (the program itself and the screen's test server). Test programs call the libraries' public,
# lock-taking members and hold no lock of their own. A program that gains a locked member of its
# own is added here.
set(PAVO_LOCKED_PROGRAMS pavo pavo_screen_serve)

# Every target defined in dir and the folders below it.
function(pavo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    pavo_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(pavo_add_lock_check_target)
  pavo_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(checked ${PAVO_LOCKED_PROGRAMS})
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "STATIC_LIBRARY|OBJECT_LIBRARY")
      list(APPEND checked ${t})
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_custom_target(lock_check)
    add_dependencies(lock_check ${checked})
  else()
    # Another compiler has no lock analysis: a check that cannot run says so and fails.
    add_custom_target(lock_check
      COMMAND ${CMAKE_COMMAND} -E echo "The lock analysis needs clang++ (use the default preset)."
      COMMAND ${CMAKE_COMMAND} -E false)
  endif()
endfunction()
