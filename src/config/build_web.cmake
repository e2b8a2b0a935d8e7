# Runs the web build and copies its output for one build folder.
# cmake -DNPM=... -DWEB_DIR=... -DOUT_DIR=... -DLOCK_FILE=... -DSTAMP=... -DVERSION=... -P build_web.cmake
#
# Dependencies are installed only when node_modules is missing or older than
# the lock file, so an ordinary rebuild needs no network.

foreach(var NPM WEB_DIR OUT_DIR LOCK_FILE STAMP VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_web.cmake: ${var} is not set")
  endif()
endforeach()

file(LOCK ${LOCK_FILE} GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "build_web.cmake: cannot lock ${LOCK_FILE}: ${lock_result}")
endif()

function(run_npm)
  execute_process(COMMAND ${NPM} ${ARGN} WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ${ARGN} failed in ${WEB_DIR} (${rc})")
  endif()
endfunction()

set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(EXISTS ${WEB_DIR}/package-lock.json)
  if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
    run_npm(ci --no-audit --no-fund)
  endif()
elseif(NOT EXISTS ${installed} OR ${WEB_DIR}/package.json IS_NEWER_THAN ${installed})
  # No lock file yet: install without writing one into the source tree.
  run_npm(install --no-package-lock --no-audit --no-fund)
endif()

# The pages show the project's version; hand it over rather than have them look for it.
set(ENV{QUORVEL_VERSION} ${VERSION})
run_npm(run build)

if(NOT EXISTS ${WEB_DIR}/dist/index.html)
  message(FATAL_ERROR "npm run build made no ${WEB_DIR}/dist/index.html")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
file(COPY ${WEB_DIR}/dist/ DESTINATION ${OUT_DIR})
file(TOUCH ${STAMP})
