#include "tests/support/player_label.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<int> g_player_starts{0};
std::atomic<bool> g_unlabelled_start_told{false};

// Whether ctest told this test that it is labelled "player": '1' or '0';
// '\0' outside ctest.
char label_told()
{
    const char* told = std::getenv("KQ_PLAYER_TEST");
    return told != nullptr && (std::strcmp(told, "1") == 0 || std::strcmp(told, "0") == 0) ? told[0] : '\0';
}

// The full names of the tests this run took ("Suite.Name"), for the message.
std::string tests_run()
{
    std::string names;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); s++) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); t++) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.should_run())
                names += std::string(names.empty() ? "" : ", ") + test.test_suite_name() + "." + test.name();
        }
    }
    return names;
}

// Ctest runs one test per process: at the program's end, a test labelled
// "player" that ran through without a failure or a skip has started it.
class LabelledTestStartedThePlayer : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (label_told() != '1' || g_player_starts.load() > 0)
            return;
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        if (unit.failed_test_count() > 0 || unit.skipped_test_count() > 0)
            return;
        ADD_FAILURE() << tests_run()
                      << " has the ctest label \"player\" but did not start the player: declare it with "
                         "GoogleTest's own macro (TEST_F for PLAYER_TEST_F)";
    }
};

}  // namespace

bool player_test_declared()
{
    static const bool registered = (::testing::AddGlobalTestEnvironment(new LabelledTestStartedThePlayer), true);
    return registered;
}

void player_test_started()
{
    g_player_starts.fetch_add(1);
    if (label_told() == '0' && !g_unlabelled_start_told.exchange(true))
        ADD_FAILURE() << "this test starts the player but has no ctest label \"player\", so the ThreadSanitizer "
                         "set leaves it out: declare it with PLAYER_TEST_F (PLAYER_TEST, PLAYER_TEST_P; "
                         "tests/support/player_label.h) in place of TEST_F, its suite and name on that line";
}
