# Installing a release of many packets from nginx on loopback with the update
# engine, against a curl | bzip2 -d | dd pipeline on the same archives, with
# the engine's time split into its parts; run under scripts/test-servers.py.
if(NOT WIN32)
  updater_bench(engine_install_bench RUNS_UPDATER
    SUPPORT release_fixture.cpp test_signer.cpp temp_dir.cpp file_text.cpp digests.cpp
    LIBS engine builder crypto net app)
endif()
# A check run of the updater executable over an up-to-date installation
# against one openssl dgst process over the same files; run under
# scripts/test-servers.py.
if(NOT WIN32)
  updater_bench(check_bench RUNS_UPDATER SUPPORT test_signer.cpp file_text.cpp hex_xor.cpp
    LIBS engine crypto app)
endif()
# Peak resident memory of the updater executable installing one large patch
# (update run and install mode) against the stored packet, its plain size
# and 16 MiB; run under scripts/test-servers.py.
if(NOT WIN32)
  updater_bench(install_memory_bench RUNS_UPDATER
    SUPPORT release_fixture.cpp test_signer.cpp file_text.cpp digests.cpp
    LIBS engine builder crypto app)
endif()
# Peak memory of one large packet installed from the stored archive in memory
# and from its file, against the install's 64 MiB bound.
updater_bench(engine_install_bench_memory SUPPORT temp_dir.cpp file_text.cpp digests.cpp
  LIBS engine builder crypto app)
# A packet download cut at 90 % and resumed into its part file through the
# engine's HTTP transport; run under scripts/test-servers.py.
updater_bench(engine_resume_bench LIBS engine crypto net)
# One update run of the updater executable installing a 256 MiB packet from
# nginx on loopback against curl and bzip2 -d of the same stream, both as
# whole processes; run under scripts/test-servers.py.
if(NOT WIN32)
  updater_bench(engine_update_vs_curl_bench RUNS_UPDATER
    SUPPORT release_fixture.cpp test_signer.cpp file_text.cpp digests.cpp
    LIBS engine builder crypto app)
endif()
