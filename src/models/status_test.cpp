#include "models/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/shell/fake_shell.h"

namespace parlavine::models {
namespace {

TEST(ProcessingStatusJson, KeysInOrderAndNullProgress) {
  EXPECT_EQ(processing_status_json({"models_ready", "", std::nullopt}),
            R"({"stage":"models_ready","detail":"","progress":null})");
  EXPECT_EQ(processing_status_json({"downloading_summary_model", "1 MB / 2 MB", 42.0}),
            R"({"stage":"downloading_summary_model","detail":"1 MB / 2 MB","progress":42.0})");
  EXPECT_EQ(processing_status_json({"x", "y", std::numeric_limits<double>::quiet_NaN()}),
            R"({"stage":"x","detail":"y","progress":null})");
  EXPECT_EQ(processing_status_json({"x", "y", std::numeric_limits<double>::infinity()}),
            R"({"stage":"x","detail":"y","progress":null})");
  EXPECT_EQ(processing_finished_json({"/r/a \"b\"", true, false}),
            R"({"folder":"/r/a \"b\"","transcript_ok":true,"summary_ok":false})");
}

TEST(ProcessingStatusEmit, ReachesEveryWindow) {
  shell::FakeShell app("/tmp");
  emit_status(app, "queued", "Waiting for the previous recording to finish processing…");
  emit_summarizing(app, "part 1 of 3");
  emit_processing_finished(app, {"/f", false, false});
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].label, "");
  EXPECT_EQ(events[0].name, "processing-status");
  EXPECT_EQ(events[0].payload["stage"], "queued");
  EXPECT_TRUE(events[0].payload["progress"].is_null());
  EXPECT_EQ(events[1].payload["stage"], "summarizing");
  EXPECT_EQ(events[1].payload["detail"], "part 1 of 3");
  EXPECT_EQ(events[2].name, "processing-finished");
  EXPECT_EQ(events[2].payload["summary_ok"], false);
}

}  // namespace
}  // namespace parlavine::models
