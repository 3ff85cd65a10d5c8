// The outbox's flush over libcurl against the substitute back end: everything
// stored reaches it in order, a 503 in the middle stops the flush and the next
// one sends the rest, a 400 goes to the dead letters, and what the back end
// took is what the library reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kinofiles_outbox.h"
#include "test_transport.h"

namespace {

constexpr char kPrefix[] = "ORB_Position_u7_0_tt0944947";

class OutboxOverHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        backend_ = new e2e::Backend;
        backend_error_ = backend_->start();
    }
    static void TearDownTestSuite() {
        delete backend_;
        backend_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(backend_error_, "") << backend_error_;
        ASSERT_EQ(backend_->reset(), 200);
        kinofiles_outbox_close();
        kftest::reset_library();
        ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
        kinofiles_set_host(backend_->base().c_str());
        kinofiles_arm_writes(1);
        ASSERT_EQ(kinofiles_outbox_open(dir_.at("outbox.db").c_str()), 0)
            << kinofiles_outbox_last_error();
        // Five episodes stored while offline, in this order.
        kinofiles_outbox_set_offline(1);
        for (int e = 1; e <= 5; e++)
            ASSERT_EQ(kinofiles_outbox_save_progress("u7", 0, "tt0944947", 1, e, 9, e * 60, 600),
                      KINOFILES_OUTBOX_QUEUED);
        kinofiles_outbox_set_offline(0);
        log_from_ = backend_->log().size();
    }
    void TearDown() override {
        backend_->control("{}");
        kinofiles_outbox_close();
        kinofiles_outbox_set_offline(0);
        kftest::reset_library();
    }

    // The episodes of the position writes the back end logged, in order, with the
    // status it answered: "3:503".
    std::vector<std::string> writes_seen() const {
        std::vector<std::string> out;
        const std::string log = backend_->log().substr(log_from_);
        const std::string needle = std::string("\"POST /api/KeyValue?key=") + kPrefix + "_1_";
        for (size_t at = 0; (at = log.find(needle, at)) != std::string::npos; at++) {
            const size_t ep = at + needle.size();
            const size_t status = log.find("\" ", ep) + 2;
            out.push_back(log.substr(ep, log.find('_', ep) - ep) + ":" + log.substr(status, 3));
        }
        return out;
    }
    // The episodes the back end holds positions of, read back through the library.
    static std::vector<int> held() {
        std::vector<int> out;
        EXPECT_EQ(kinofiles_get_progress("u7", 0, "tt0944947"), KINOFILES_OK)
            << kinofiles_last_error();
        for (int i = 0; i < kinofiles_progress_count(); i++)
            out.push_back(kinofiles_progress_episode(i));
        kinofiles_cache_clear();
        return out;
    }

    static e2e::Backend *backend_;
    static std::string backend_error_;
    e2e::TempDir dir_;
    size_t log_from_ = 0;  // the back end's log before the test
};
e2e::Backend *OutboxOverHttp::backend_ = nullptr;
std::string OutboxOverHttp::backend_error_;

TEST_F(OutboxOverHttp, EverythingStoredArrivesInOrder) {
    EXPECT_EQ(kinofiles_outbox_flush(0), 5) << kinofiles_outbox_last_error();
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    EXPECT_EQ(writes_seen(),
              (std::vector<std::string>{"1:200", "2:200", "3:200", "4:200", "5:200"}));
    std::vector<int> got = held();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(OutboxOverHttp, A503InTheMiddleStopsAndTheNextFlushSendsTheRest) {
    ASSERT_EQ(
        backend_->control(std::string("{\"status\": 503, \"path\": \"") + kPrefix + "_1_3_\"}"),
        200);
    EXPECT_EQ(kinofiles_outbox_flush(0), 2);
    EXPECT_STREQ(kinofiles_outbox_last_error(), "stopped: HTTP 503");
    EXPECT_EQ(kinofiles_outbox_pending(), 3);
    ASSERT_EQ(backend_->control("{}"), 200);
    EXPECT_EQ(kinofiles_outbox_flush(0), 3);
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    EXPECT_EQ(writes_seen(),
              (std::vector<std::string>{"1:200", "2:200", "3:503", "3:200", "4:200", "5:200"}));
    EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0);
}

TEST_F(OutboxOverHttp, A400GoesToTheDeadLettersAndTheRestIsSent) {
    ASSERT_EQ(
        backend_->control(std::string("{\"status\": 400, \"path\": \"") + kPrefix + "_1_2_\"}"),
        200);
    EXPECT_EQ(kinofiles_outbox_flush(0), 4);
    ASSERT_EQ(backend_->control("{}"), 200);
    EXPECT_EQ(writes_seen(),
              (std::vector<std::string>{"1:200", "2:400", "3:200", "4:200", "5:200"}));
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 1);
    const kinofiles_outbox_entry *d = kinofiles_outbox_entry_at(0);
    EXPECT_EQ(d->status, 400);
    EXPECT_EQ(d->episode, 2);
    EXPECT_STREQ(d->message, "HTTP 400");
    std::vector<int> got = held();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{1, 3, 4, 5}));
}

// Nobody listening: the write is stored, and sent once the back end is there.
TEST_F(OutboxOverHttp, AWriteThatCannotBeSentNowIsSentByTheNextFlush) {
    kinofiles_set_host(("http://127.0.0.1:" + std::to_string(e2e::free_port())).c_str());
    EXPECT_EQ(kinofiles_outbox_save_progress("u7", 0, "tt0944947", 1, 6, 9, 300, 600),
              KINOFILES_OUTBOX_QUEUED);
    EXPECT_EQ(kinofiles_outbox_flush(0), 0);
    EXPECT_EQ(kinofiles_outbox_pending(), 6);
    kinofiles_set_host(backend_->base().c_str());
    EXPECT_EQ(kinofiles_outbox_flush(0), 6);
    EXPECT_EQ(held().size(), 6u);
}

}  // namespace
