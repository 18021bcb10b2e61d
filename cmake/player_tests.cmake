# Run after a test program's link (cmake -P): writes OUTPUT, which sets
# kq_player_tests to the "Suite.Name" of every test that SOURCES declare with
# PLAYER_TEST, PLAYER_TEST_F or PLAYER_TEST_P (tests/support/player_label.h).
# The program's ctest include file labels those tests "player".
set(declared "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines REGEX "^PLAYER_TEST(_F|_P)?\\(")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^PLAYER_TEST(_F|_P)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
      # The label would be missed: the test would fail under ctest.
      message(FATAL_ERROR "${source}: a declaration of a test that starts the player holds its suite and name "
                          "on its first line: ${line}")
    endif()
    list(APPEND declared "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "set(kq_player_tests \"${declared}\")\n")
