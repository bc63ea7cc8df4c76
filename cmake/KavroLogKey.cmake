# The RSA public key that wraps the key of the encrypted program log, built into sdk_core.
#
# KAVRO_LOG_PUBLIC_KEY names a PEM public key (SubjectPublicKeyInfo or PKCS#1); whoever holds its
# private key reads the log files (tools/read_log.py). Left empty, configure makes a 4096-bit key
# pair in <build>/log_key/ (once; it is kept across reconfigures so earlier logs stay readable) and
# builds its public half in. The private key never leaves the build directory.
set(KAVRO_LOG_PUBLIC_KEY "" CACHE FILEPATH
    "PEM RSA public key for the encrypted program log (empty: a key pair made in the build directory)")

if(KAVRO_LOG_PUBLIC_KEY)
  set(kavro_log_public_pem ${KAVRO_LOG_PUBLIC_KEY})
  set(KAVRO_LOG_PRIVATE_KEY_FILE "" CACHE INTERNAL "")
else()
  set(kavro_log_key_dir ${CMAKE_BINARY_DIR}/log_key)
  set(kavro_log_private_pem ${kavro_log_key_dir}/private.pem)
  set(kavro_log_public_pem ${kavro_log_key_dir}/public.pem)
  if(NOT EXISTS ${kavro_log_private_pem} OR NOT EXISTS ${kavro_log_public_pem})
    find_program(KAVRO_OPENSSL_CLI openssl REQUIRED)
    # The folder is closed to others before the private key is written into it.
    file(MAKE_DIRECTORY ${kavro_log_key_dir})
    file(CHMOD ${kavro_log_key_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${KAVRO_OPENSSL_CLI} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096
                            -out ${kavro_log_private_pem}
                    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl genpkey failed: ${err}")
    endif()
    file(CHMOD ${kavro_log_private_pem} PERMISSIONS OWNER_READ OWNER_WRITE)
    execute_process(COMMAND ${KAVRO_OPENSSL_CLI} pkey -in ${kavro_log_private_pem} -pubout -out ${kavro_log_public_pem}
                    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl pkey -pubout failed: ${err}")
    endif()
    message(STATUS "Log key pair made; ${kavro_log_private_pem} reads this build's program logs")
  endif()
  set(KAVRO_LOG_PRIVATE_KEY_FILE ${kavro_log_private_pem} CACHE INTERNAL "")
endif()

if(NOT EXISTS ${kavro_log_public_pem})
  message(FATAL_ERROR "KAVRO_LOG_PUBLIC_KEY: no such file: ${kavro_log_public_pem}")
endif()
file(READ ${kavro_log_public_pem} KAVRO_LOG_PUBLIC_KEY_PEM)
if(KAVRO_LOG_PUBLIC_KEY_PEM MATCHES "\\)kavro_pem\"")
  message(FATAL_ERROR "KAVRO_LOG_PUBLIC_KEY: not a PEM file")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kavro_log_public_pem})
configure_file(${CMAKE_CURRENT_LIST_DIR}/log_public_key.h.in ${CMAKE_BINARY_DIR}/generated/logging/log_public_key.h
               @ONLY)
set(KAVRO_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
