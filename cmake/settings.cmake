# Settings built into the executable. This is the one place they are set; pass
# -DUPDATER_<NAME>=... at configure time for a release build.
set(UPDATER_PRIMARY_HOST "127.0.0.1" CACHE STRING "Primary update server host")
set(UPDATER_SECONDARY_HOST "localhost" CACHE STRING "Secondary update server host (option -test)")
set(UPDATER_SERVER_PORT "80" CACHE STRING "Update server port")
set(UPDATER_MUTEX_NAME "OstraneSmartUpdaterMutex" CACHE STRING "Name of the single-instance mutex")
if(WIN32)
  set(updater_default_name "updater.exe")
else()
  set(updater_default_name "updater")
endif()
set(UPDATER_DEFAULT_NAME "${updater_default_name}" CACHE STRING "File name the updater runs under")
set(UPDATER_VERSION_PATH_FORMAT "/qm24/versions/version.%s.%s.txt.bin" CACHE STRING "Server path of the version file")
# A server path with the edition and the endowment in its two "%s" and no other
# "%" (formats::Installation::versionPath, the publish tool's rule as well).
string(REPLACE "%s" "" version_path_rest "${UPDATER_VERSION_PATH_FORMAT}")
string(LENGTH "${UPDATER_VERSION_PATH_FORMAT}" version_path_length)
string(LENGTH "${version_path_rest}" version_path_rest_length)
math(EXPR version_path_placeholders "(${version_path_length} - ${version_path_rest_length}) / 2")
if(NOT version_path_placeholders EQUAL 2 OR version_path_rest MATCHES "%" OR
   NOT UPDATER_VERSION_PATH_FORMAT MATCHES "^/")
  message(FATAL_ERROR "UPDATER_VERSION_PATH_FORMAT must start with / and hold two %s and no other %: "
    "${UPDATER_VERSION_PATH_FORMAT}")
endif()

# Limits of the transport. A response larger than its download's limit is
# refused; a packet is allowed the size its version file gives plus room for
# the header, or the packet limit when it gives none. A read fails as too slow
# as soon as the bytes of its last MIN_RECEIVE_WINDOW_SECONDS (a window that
# slides with the clock, once the read has lasted that long) are fewer than
# MIN_RECEIVE_BYTES.
# Shut-down waits at most SHUTDOWN_WAIT_MS for the workers before the game is
# started all the same.
set(UPDATER_MAX_VERSION_FILE_BYTES "16777216" CACHE STRING "Largest version file response in bytes")
set(UPDATER_MAX_UPDATER_BYTES "268435456" CACHE STRING "Largest new-updater response in bytes")
set(UPDATER_MAX_PACKET_BYTES "1610612736" CACHE STRING "Largest packet response in bytes when the version file gives no size")
set(UPDATER_RESPONSE_HEADER_ROOM "65536" CACHE STRING "Bytes allowed for the header beyond a packet's own size")
set(UPDATER_MIN_RECEIVE_BYTES "1024" CACHE STRING "Bytes a read must bring within the window")
set(UPDATER_MIN_RECEIVE_WINDOW_SECONDS "30" CACHE STRING "Window of the minimum receive rate in seconds")
set(UPDATER_SHUTDOWN_WAIT_MS "5000" CACHE STRING "Longest wait for the transport's workers at shut-down")
# A whole run, update or check, ends as offline (like a network that stays
# down: no retry, the exit code of offline) once it has waited for the network
# (the time between the engine's steps; digesting and installing inside a step
# do not count) longer than RUN_VERSION_SECONDS plus an allowance for each
# download the signed version file asks for: the largest response the
# transport accepts for it (the packet's signed size and the header room; the
# limits above where the file signs no size) at the minimum receive rate, plus
# the connect and first-byte waits. RUN_VERSION_SECONDS covers the version
# files, the newest and the walk back, whose sizes nothing signs in advance.
set(UPDATER_RUN_VERSION_SECONDS "900" CACHE STRING "Time a run may spend on its version files, in seconds")

# The publisher's RSA public key: 200 Base64 characters of an SSH RSA key blob
# (1024-bit modulus, one-byte exponent), as printed by tools/updater-keygen.
# The default is the TEST key of tests/fixtures, whose private half is public.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/test_key_public.txt UPDATER_TEST_PUBLIC_KEY)
string(STRIP "${UPDATER_TEST_PUBLIC_KEY}" UPDATER_TEST_PUBLIC_KEY)
set(UPDATER_PUBLIC_KEY "${UPDATER_TEST_PUBLIC_KEY}" CACHE STRING "Publisher's RSA public key text (200 Base64 characters)")
string(LENGTH "${UPDATER_PUBLIC_KEY}" updater_public_key_length)
if(NOT updater_public_key_length EQUAL 200)
  message(FATAL_ERROR "UPDATER_PUBLIC_KEY must be 200 Base64 characters (it has ${updater_public_key_length}).")
endif()
if(UPDATER_PUBLIC_KEY STREQUAL UPDATER_TEST_PUBLIC_KEY)
  message(WARNING "UPDATER_PUBLIC_KEY is the TEST key of tests/fixtures, whose private key is published: "
    "this build accepts version files anyone can sign and is NOT FOR RELEASE. "
    "Configure a release with -DUPDATER_PUBLIC_KEY=<the publisher's 200-character key text>.")
endif()

add_library(updater_settings INTERFACE)
target_include_directories(updater_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

# Test and demo builds let the environment variable UPDATER_SERVER_PORT move the
# update server to the loopback port the test servers were given. A release is
# configured with -DUPDATER_ALLOW_PORT_OVERRIDE=OFF.
option(UPDATER_ALLOW_PORT_OVERRIDE "Take the update server port from UPDATER_SERVER_PORT (tests and demo only)" ON)
if(UPDATER_ALLOW_PORT_OVERRIDE)
  set(UPDATER_ALLOW_PORT_OVERRIDE_VALUE true)
  message(WARNING "UPDATER_ALLOW_PORT_OVERRIDE is ON: the update server port may be changed through the environment. "
    "Configure a release with -DUPDATER_ALLOW_PORT_OVERRIDE=OFF.")
else()
  set(UPDATER_ALLOW_PORT_OVERRIDE_VALUE false)
endif()

# Trust in what the server delivers. A version file is taken only with its
# binding record on line 4 (edition and endowment, the digest of its whole
# text, the digest of the file before it) and a packet only with the SHA-256
# of its archive on its header line. UPDATER_ALLOW_LEGACY_VERSION_FILES admits
# version files without a record and packet lines without the digest, for a
# publisher who has not re-published his old files yet. UPDATER_MIN_UPDATE_NUMBER
# is the floor: the lowest update number the updater takes as the newest; the
# publisher raises it when he renews the updater.
option(UPDATER_ALLOW_LEGACY_VERSION_FILES "Admit unbound version files and packet lines without an archive SHA-256" OFF)
if(UPDATER_ALLOW_LEGACY_VERSION_FILES)
  set(UPDATER_ALLOW_LEGACY_VERSION_FILES_VALUE true)
  message(STATUS "Legacy version files: admitted (UPDATER_ALLOW_LEGACY_VERSION_FILES=ON)")
  message(WARNING "UPDATER_ALLOW_LEGACY_VERSION_FILES is ON: version files without a binding record and packets "
    "without an archive SHA-256 are accepted, so pieces of old signed files can be replayed and spliced. "
    "Configure with -DUPDATER_ALLOW_LEGACY_VERSION_FILES=OFF once the publisher's files are re-published.")
else()
  set(UPDATER_ALLOW_LEGACY_VERSION_FILES_VALUE false)
  message(STATUS "Legacy version files: refused (UPDATER_ALLOW_LEGACY_VERSION_FILES=OFF)")
endif()
set(UPDATER_MIN_UPDATE_NUMBER "0" CACHE STRING "Lowest update number accepted for the newest version file")
if(NOT UPDATER_MIN_UPDATE_NUMBER MATCHES "^[0-9]+$" OR UPDATER_MIN_UPDATE_NUMBER GREATER 2147483647)
  message(FATAL_ERROR "UPDATER_MIN_UPDATE_NUMBER must be a number from 0 to 2147483647 (it is ${UPDATER_MIN_UPDATE_NUMBER}).")
endif()
message(STATUS "Lowest update number accepted as the newest: ${UPDATER_MIN_UPDATE_NUMBER} (UPDATER_MIN_UPDATE_NUMBER)")

# A packet archive of at least PARALLEL_UNPACK_MIN_BYTES stored bytes is
# decompressed block by block on one worker per core (at most 3) where the
# machine has two cores or more; smaller ones on the installing thread alone.
# Measured with bench/engine_update_vs_curl_bench.cpp on the two-core build
# machine, update run of a 256 MiB packet against curl and bzip2 -d of the
# same bytes: 0.55 to 0.70 unpacking on both cores against 0.97 to 1.05 on
# one with the machine otherwise idle, 0.84 against 1.10 with a build running
# beside it. Many small packets gain too: 60 packets of 1.8 MiB (two blocks
# each, random bytes) took 0.60 to 0.86 of one curl and one bzip2 -d over the
# same streams from 1 MiB on, against 0.89 to 1.28 from 4 MiB on, in the same
# rounds. From 1048576 bytes an archive holds two blocks or more, which the
# workers' own block decode walks together; 18446744073709551615 (2^64 - 1)
# unpacks every packet on one core.
set(UPDATER_PARALLEL_UNPACK_MIN_BYTES "1048576" CACHE STRING "Smallest packet archive unpacked on several cores, in bytes")
if(NOT UPDATER_PARALLEL_UNPACK_MIN_BYTES MATCHES "^[0-9]+$")
  message(FATAL_ERROR "UPDATER_PARALLEL_UNPACK_MIN_BYTES must be a number of bytes (it is ${UPDATER_PARALLEL_UNPACK_MIN_BYTES}).")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/../config/settings.h.in
  ${CMAKE_BINARY_DIR}/generated/updater_settings.h @ONLY)
