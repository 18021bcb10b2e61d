# How the test programs and the test support compile (tests/, and fuzz/ for
# the support it carries). Much of a test source's compile time went to
# GoogleTest and the standard headers every test includes, parsed and
# instantiated again in each file. They are precompiled once per set of flags
# (REUSE names a program that shares them), and each program compiles its
# sources in batches of KQ_TEST_UNITY_BATCH (a unity build).
#
# A source's file-local names stay apart from those of every other source of
# its program, not only of its batch, so a batch may fall anywhere as sources
# come and go. A source whose file-local names meet another's compiles alone
# (KQ_TEST_UNITY_SKIP, paths under tests/), and a program whose sources share
# many such names is left out (KQ_TEST_NO_UNITY).
set(KQ_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <set> <sstream> <string> <thread> <vector>)
option(KQ_TEST_UNITY "Compile the test programs' sources in batches" ON)
set(KQ_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per batch of the unity build")
set(KQ_TEST_UNITY_SKIP
  common_api/aiff_reader_test.cpp common_api/dst_unpack_test.cpp common_api/malformed_input_test.cpp
  common_api/sacd_dmx_test.cpp common_api/wav_dmx_test.cpp
  library/browse/plist_step_test.cpp library/db/db_build_peers_test.cpp library/metadata/mdp_dff_test.cpp
  library/metadata/mdp_ogg_test.cpp library/metadata/mdp_sacd_test.cpp library/metadata/mdp_wav_test.cpp
  omx/omx_base_port_test.cpp omx/omx_buffer_flow_test.cpp omx/tsem_test.cpp
  platform/swf_engine_test.cpp
  support/heap_peak.cpp support/listening_history.cpp support/movie_bitmaps.cpp support/run_tool.cpp
  support/tak_files.cpp support/tta_files.cpp
  system/cue_journey_test.cpp system/hal/hal_storage_test.cpp system/history_journey_test.cpp
  system/movie_text_test.cpp system/player_test.cpp system/scenario/scn_music_seek_pcm_test.cpp
  system/scenario/scn_thread_test.cpp system/scenario/scn_timer_test.cpp system/send_input_test.cpp
  system/track_list_movie_test.cpp system/usb_journey_test.cpp
  tools/play_lossless_test.cpp tools/play_test.cpp tools/ui_tools_test.cpp)
set(KQ_TEST_NO_UNITY test_ft)

# One program's (or library's) batches, and its headers precompiled.
function(kq_test_build target)
  cmake_parse_arguments(arg "" "REUSE" "" ${ARGN})
  if(arg_REUSE)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE})
  else()
    target_precompile_headers(${target} PRIVATE ${KQ_TEST_PCH_HEADERS})
  endif()
  if(KQ_TEST_UNITY AND NOT target IN_LIST KQ_TEST_NO_UNITY)
    set(skip ${KQ_TEST_UNITY_SKIP})
    list(TRANSFORM skip PREPEND ${CMAKE_SOURCE_DIR}/tests/)
    # Source properties belong to the folder that makes the target.
    set_source_files_properties(${skip} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KQ_TEST_UNITY_BATCH})
    # GCC takes a class that derives from a fixture of an unnamed namespace for
    # one in a header once its source is included by a batch.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
