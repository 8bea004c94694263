// The final score: the score times the lives left plus one, stopped at the 32-bit limits.
#include <gtest/gtest.h>

#include "core/quit.h"
#include "fixture.h"
#include "shell/title.h"

namespace {

TEST(FinalScore, ScoreTimesLivesPlusOneSaturated) {
    struct row {
        int32_t score;
        int16_t lives;
        int32_t final;
    };
    const row rows[] = {
        {0, 10, 0},
        {1000, 0, 1000},         // the last life lost: lives 0 leaves the score as it is
        {1000, 10, 11000},       // ten lives left give eleven times the score
        {19'000'000, 112, 2'147'000'000},
        {19'000'000, 113, 2'147'483'647},  // would pass 2^31 - 1
        {2'147'483'647, 124, 2'147'483'647},
        {-5, 2, -15},
    };
    for (const row& r : rows) {
        test::power_on_mode16(test::script_of("100 key Space\n"));
        score = r.score;
        lives = r.lives;
        level = 7;
        try {
            game_over();
        } catch (const machine::program_exit&) {
        }
        EXPECT_EQ(final_score, r.final) << r.score << " x (" << r.lives << " + 1)";
        const auto final = test::events(headless::trace_lines(), "final");
        ASSERT_EQ(final.size(), 1u);
        EXPECT_EQ(test::field(final[0], "score"), r.final);
        EXPECT_EQ(test::field(final[0], "level"), 7);
    }
}

TEST(FinalScore, TheShipIsHiddenForTheRestOfTheRun) {
    test::power_on_mode16(test::script_of("100 key Space\n"));
    ASSERT_GT(gx_mouseinit(), 0);
    gx_mousevis(1);
    EXPECT_THROW(game_over(), machine::program_exit);
    EXPECT_FALSE(machine::pc().mouse.pointer_visible());
}

TEST(FinalScore, KeysTypedBeforeTheWaitDoNotEndIt) {
    test::power_on_mode16(test::script_of("0 key a\n0 key b\n400 key Space\n"));
    EXPECT_THROW(game_over(), machine::program_exit);
    EXPECT_GE(headless::now_us(), 400'000);
}

}  // namespace
