# The public key that release archives are signed with, built into the program so that no
# address or variable can change whose releases `zelko --upgrade` installs.
#
# ZELKO_RELEASE_PUBLIC_KEY names the releaser's PEM file (scripts/release.sh passes the public
# half of the key it signs with). Without it the build trusts no key and installs no release.
# ZELKO_THROWAWAY_RELEASE_KEY (the test presets) instead makes a key pair for this build tree
# alone, whose private half the upgrade tests sign their releases with; it never leaves the
# build tree, and a build configured this way must not be shipped.
set(ZELKO_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "PEM file of the Ed25519 public key releases are signed with")
option(ZELKO_THROWAWAY_RELEASE_KEY "Trust a key pair made for this build tree alone (upgrade tests)" OFF)

set(ZELKO_RELEASE_PUBLIC_KEY_PEM "")
set(ZELKO_THROWAWAY_SIGNING_KEY "")
set(release_key_file "${ZELKO_RELEASE_PUBLIC_KEY}")
if(ZELKO_THROWAWAY_RELEASE_KEY)
  if(ZELKO_RELEASE_PUBLIC_KEY)
    message(FATAL_ERROR "ZELKO_RELEASE_PUBLIC_KEY is given while ZELKO_THROWAWAY_RELEASE_KEY is on (the debug and "
                        "asan presets turn it on): add -DZELKO_THROWAWAY_RELEASE_KEY=OFF to trust that key")
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  set(key_dir "${CMAKE_BINARY_DIR}/throwaway-release-key")
  set(ZELKO_THROWAWAY_SIGNING_KEY "${key_dir}/signing-key.pem")
  if(NOT EXISTS "${ZELKO_THROWAWAY_SIGNING_KEY}")
    file(MAKE_DIRECTORY "${key_dir}")
    execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ED25519 -out "${ZELKO_THROWAWAY_SIGNING_KEY}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${ZELKO_THROWAWAY_SIGNING_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in "${ZELKO_THROWAWAY_SIGNING_KEY}" -pubout
                          -out "${key_dir}/public-key.pem"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(release_key_file "${key_dir}/public-key.pem")
  message(STATUS "zelko: trusting the throw-away release key of this build tree; do not ship this build")
endif()

if(release_key_file)
  file(READ "${release_key_file}" ZELKO_RELEASE_PUBLIC_KEY_PEM)
  string(STRIP "${ZELKO_RELEASE_PUBLIC_KEY_PEM}" ZELKO_RELEASE_PUBLIC_KEY_PEM)
  if(NOT ZELKO_RELEASE_PUBLIC_KEY_PEM MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
    message(FATAL_ERROR "${release_key_file} is not a PEM public key (openssl pkey -pubout writes one)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${release_key_file}")
else()
  message(STATUS "zelko: no release signing key (ZELKO_RELEASE_PUBLIC_KEY); `zelko --upgrade` will install nothing")
endif()
