// Exporter instances: suites acquired and released in balance, and the file extension query.
#include "host/basic_suite.h"
#include "platform/host_sdk/utf16_text.h"
#include "plugin/params/exporter_file_type.h"
#include "tests/plugin/plugin_test_fixture.h"

namespace orx::plugin::test {
namespace {

using Instances = PluginTest;

// The registry's acquire and release totals are shared and keep running, so the test notes both
// before Open and compares only the growth. The summary, output settings and width edit in between
// give the plug-in chances to take suites or blocks that Close must find returned.
TEST_F(Instances, SuitesAndBlocksBalanceOverAnInstanceLifetime) {
  host::SuiteRegistry& registry = host::SuiteRegistry::Instance();
  int acquires = registry.acquires();
  int releases = registry.releases();
  Open(kFileTypeMpg2);
  EXPECT_EQ(registry.acquires() - acquires, 7);  // the seven suites of an instance
  host_sdk::ParamSummaryRecord summary{};
  summary.exporterId = exporterId_;
  summary.privateData = instance_;
  summary.exportAudio = summary.exportVideo = 1;
  Call(host_sdk::kSelGetParamSummary, &summary);
  host_sdk::OutputSettingsRecord output{};
  output.exporterId = exporterId_;
  output.privateData = instance_;
  output.fileType = fileType_;
  Call(host_sdk::kSelQueryOutputSettings, &output);
  Validate("ADBEVideoWidth", "1280");
  Close();
  EXPECT_EQ(registry.acquires() - acquires, registry.releases() - releases);
  for (const auto& [key, count] : registry.Outstanding()) {
    EXPECT_EQ(count, 0) << key.first << " version " << key.second;
  }
  // Unlike the totals above, this is an absolute count, so a block still live from before Open
  // would fail it too.
  EXPECT_EQ(registry.liveBlocks(), 0);
}

// Begin receives a record that already carries the open instance's pointer and must leave that
// pointer in place; End receives a null pointer and must still answer 0.
TEST_F(Instances, BeginKeepsAnExistingInstanceAndEndWithoutOneAnswersZero) {
  Open(kFileTypeMpg2);
  host_sdk::InstanceRecord again{exporterId_, fileType_, instance_};
  EXPECT_EQ(Call(host_sdk::kSelBeginInstance, &again), 0);
  EXPECT_EQ(again.privateData, instance_);
  host_sdk::InstanceRecord empty{exporterId_, fileType_, nullptr};
  EXPECT_EQ(Call(host_sdk::kSelEndInstance, &empty), 0);
  EXPECT_EQ(empty.privateData, nullptr);
}

TEST_F(Instances, AnInstanceBegunAndEndedWithoutABasicSuiteIsFreed) {
  // A host that hands no basic suite: the instance holds no suites, and ending it frees it
  // (the sanitizer build reports a leak otherwise).
  host_sdk::StandardParameters bare{1, nullptr, nullptr};
  // Each round starts from a null privateData, so Begin has to make a new instance every time.
  for (int round = 0; round < 3; ++round) {
    host_sdk::InstanceRecord record{exporterId_, kFileTypeMpg2, nullptr};
    ASSERT_EQ(xSDKExport(host_sdk::kSelBeginInstance, &bare, &record, nullptr), 0);
    // End answers 0 for a null instance as well, so without this stop the two checks below could
    // pass with nothing ever begun.
    ASSERT_NE(record.privateData, nullptr);
    EXPECT_EQ(xSDKExport(host_sdk::kSelEndInstance, &bare, &record, nullptr), 0);
    EXPECT_EQ(record.privateData, nullptr) << "round " << round;
  }
}

TEST_F(Instances, FileExtensionByTypeAndContainer) {
  struct Row {
    uint32_t fileType;
    int32_t container;
    const char* extension;
  };
  const Row rows[] = {
      {kFileTypeMpg2, 0, "m2v"}, {kFileTypeMpg2, 1, "mpg"}, {kFileTypeMpg2, 7, "mpg"},
      {kFileTypeMp2b, 0, "mpg"}, {kFileTypeMp2b, 7, "mpg"}, {kFileTypeH264, 0, "264"},
      {kFileTypeH264, 2, "mp4"}, {kFileTypeH264, 3, "mov"}, {kFileTypeH264, 6, "mov"},
      {kFileType264b, 7, "264"}, {kFileTypeF4v, 6, "f4v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    Open(row.fileType);
    // The value is written straight into the parameter, without the Validate call an edit goes
    // through, so the query sees exactly the row's container.
    Param("ORXMultiplexerContainer").value.intValue = row.container;
    host_sdk::FileExtensionRecord record{};
    record.exporterId = exporterId_;
    record.privateData = instance_;
    record.fileType = row.fileType;
    EXPECT_EQ(Call(host_sdk::kSelQueryExportFileExtension, &record), 0);
    // A mismatch here does not end the test, so Close still runs before the next row opens its own
    // instance.
    EXPECT_EQ(host_sdk::Utf16ToUtf8(record.extension), row.extension);
    Close();
  }
  Open(kFileTypeMpg2);
  host_sdk::FileExtensionRecord unknown{};
  unknown.exporterId = exporterId_;
  unknown.privateData = instance_;
  unknown.fileType = host_sdk::FourCc("AVI ");
  // The marker shows that a refused query leaves the record alone: after the answer 99 the text
  // must still be one 'x' followed by the zero from the initialisation.
  unknown.extension[0] = u'x';
  EXPECT_EQ(Call(host_sdk::kSelQueryExportFileExtension, &unknown), 99);
  EXPECT_EQ(unknown.extension[0], u'x');
  EXPECT_EQ(unknown.extension[1], 0);
}

}  // namespace
}  // namespace orx::plugin::test
