// The executor of edits on a plan that grows the image and changes its
// sector 16, as the edits that move files will: done, it leaves the new
// image and no journal; stopped after writing, recover gives back the old
// image at its old size.
#include <cstdio>
#include <cstring>

#include "disc/edit/execute_edit.h"
#include "disc/edit/recover.h"
#include "disc_test_support.h"

namespace {

// Standard error of the verbs run here, read back as text.
class Messages {
 public:
  Messages() : file_(std::tmpfile()) {}
  ~Messages() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string Text() const {
    std::rewind(file_);
    std::string text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

class ExecuteEditTest : public ScratchTest {
 protected:
  // Sector 16 with the volume grown by two sectors, and the two sectors.
  EditPlan GrowingPlan(bool reads_back) const {
    EditPlan plan;
    plan.data = ReadDiscLayout(Path("disc.iso")).file_system;
    SectorWrite descriptor;
    descriptor.offset = 16 * 2048;
    descriptor.sectors = 1;
    descriptor.make = [](int64_t, int64_t, const uint8_t* held, ImageBefore&, uint8_t* made) {
      std::memcpy(made, held, 2048);
      made[80] = static_cast<uint8_t>(made[80] + 2);
      made[87] = static_cast<uint8_t>(made[87] + 2);
    };
    SectorWrite grown;
    grown.offset = int64_t{disc_test::kSectors} * 2048;
    grown.sectors = 2;
    grown.make = [](int64_t first, int64_t count, const uint8_t*, ImageBefore&, uint8_t* made) {
      const std::string bytes = Pattern(2 * 2048, 21).substr(static_cast<size_t>(first) * 2048);
      std::memcpy(made, bytes.data(), static_cast<size_t>(count) * 2048);
    };
    plan.writes = {descriptor, grown};
    plan.check = [reads_back] { return reads_back; };
    plan.readback_fault = "the volume does not read back";
    return plan;
  }
  int Execute(const EditPlan& plan, const Messages& messages) const {
    TFileStreamMy data(Path("disc.iso"), OpenKind::ReadWrite);
    EditDone done;
    return ExecuteEdit(Path("disc.iso"), plan, data, ToolOutput("zudrel-disc", 1, messages.fd()),
                       &done);
  }
};

TEST_F(ExecuteEditTest, AGrowingEditIsDone) {
  const std::string iso = disc_test::TestIso();
  WriteFile(Path("disc.iso"), iso);
  Messages messages;
  EXPECT_EQ(Execute(GrowingPlan(true), messages), 0) << messages.Text();
  std::string expected = iso + Pattern(2 * 2048, 21);
  expected[16 * 2048 + 80] = static_cast<char>(expected[16 * 2048 + 80] + 2);
  expected[16 * 2048 + 87] = static_cast<char>(expected[16 * 2048 + 87] + 2);
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == expected);
  EXPECT_FALSE(PathExists(Path("disc.iso.zudrel-journal")));
}

TEST_F(ExecuteEditTest, AGrowingEditThatDoesNotReadBackIsUndoneByRecover) {
  const std::string iso = disc_test::TestIso();
  WriteFile(Path("disc.iso"), iso);
  Messages messages;
  EXPECT_EQ(Execute(GrowingPlan(false), messages), 3);
  EXPECT_EQ(messages.Text(),
            "zudrel-disc: the volume does not read back; the journal is kept: run "
            "zudrel-disc recover " +
                Path("disc.iso") + " to restore the old image\n");
  EXPECT_EQ(FileSize(Path("disc.iso")), int64_t{disc_test::kSectors + 2} * 2048);
  Messages recovered;
  EXPECT_EQ(RecoverImage(Path("disc.iso"), ToolOutput("zudrel-disc", 1, recovered.fd())), 0)
      << recovered.Text();
  EXPECT_TRUE(ReadFile(Path("disc.iso")) == iso);
  EXPECT_FALSE(PathExists(Path("disc.iso.zudrel-journal")));
}

}  // namespace
