// Kill -9 at any moment: a real quillnest is driven through the bridge with
// writes of every kind (growing chapter text, snapshots, proposals made,
// accepted into the story bible and undone, vector replacement, settings,
// backups) and killed
// with SIGKILL at random moments — while it starts, while it backs up, and
// in the middle of the writes. After every restart:
//   - it starts and answers;
//   - PRAGMA integrity_check answers ok;
//   - every acknowledged write reads back exactly; the one write cut off by
//     the kill (if any) is either wholly there or wholly absent — an
//     acceptance or undo changes the character and the proposal together;
//   - every *.db file in backups/ is a whole copy (rotation keeps five by
//     name, so a torn newest file would push a good one out).
//
// QN_CRASH_SEED replays a run, QN_CRASH_KILLS sets the number of kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "crash/crash_support.h"
#include "crash/quillnest_process.h"
#include "services/vec_extension.h"
#include "support/test_app.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the store must hold: the acknowledged value, or the value of the
// write that was in flight when the process died.
template <typename T>
struct Cell {
  T acked{};
  std::optional<T> inFlight;

  // Accepts what the restarted program shows and makes it the new truth.
  bool settle(const T& seen) {
    const bool fine = seen == acked || (inFlight && seen == *inFlight);
    if (fine) acked = seen;
    inFlight.reset();
    return fine;
  }
};

struct Snapshot {
  std::string label;
  std::string content;
};

// One character and its current proposal, which goes pending → accepted
// (the character's goals change) → undone (rejected, goals back) → a new
// proposal. `state` pairs the proposal's status with the character's goals.
struct ProposalSlot {
  std::string characterId;
  std::string proposalId;  // empty before the first proposal
  std::string proposedGoals, goalsBefore;
  Cell<Json> state;
  std::optional<std::string> creating;  // target_label of a creation in flight
  std::string creatingGoals;
};

// A chapter's snapshots in the order they were acknowledged.
struct SnapshotLog {
  std::vector<Snapshot> acked;
  std::optional<Snapshot> inFlight;
};

constexpr int kChapters = 3;
constexpr int kProposals = 6;
constexpr int kSettings = 6;
constexpr int kVectorRefs = 4;
constexpr size_t kSnapshotsKept = 30;
constexpr size_t kChapterCap = 30000;  // code points; then the text starts again

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadVecExtension().ok());  // vec_chunks is read below
    seed_ = crashSeed("kill -9");
    rng_.seed(seed_);
    proc_ = std::make_unique<QuillnestProcess>(fs::path(QN_BINARY_DIR) / "quillnest", dir_.path());
  }

  // ---- the book the writes go to ----

  void createBook() {
    ASSERT_TRUE(proc_->start()) << proc_->stderrText();
    auto p = proc_->invoke("create_project", {{"title", "断电测试"}});
    ASSERT_TRUE(p.ok()) << p.body;
    projectId_ = p.json()["id"];
    for (int i = 0; i < kChapters; ++i) {
      auto c = proc_->invoke("create_chapter", {{"projectId", projectId_},
                                                {"title", "第" + std::to_string(i + 1) + "章"},
                                                {"seqNo", i + 1}});
      ASSERT_TRUE(c.ok()) << c.body;
      chapterIds_.push_back(c.json()["id"]);
    }
    chapters_.resize(kChapters);
    snapshots_.resize(kChapters);
    for (int i = 0; i < kProposals; ++i) {
      const std::string goals = "初始目标" + std::to_string(i);
      auto r = proc_->invoke("upsert_character", {{"item",
                                                   {{"project_id", projectId_},
                                                    {"name", "人物" + std::to_string(i)},
                                                    {"goals", goals}}}});
      ASSERT_TRUE(r.ok()) << r.body;
      ProposalSlot slot;
      slot.characterId = r.json()["id"];
      slot.state.acked = {{"status", "none"}, {"goals", goals}};
      slots_.push_back(std::move(slot));
    }
    settings_.resize(kSettings);
    vectors_.resize(kVectorRefs);
    ASSERT_TRUE(proc_->invoke("ensure_vec_dim", {{"dim", 8}}).ok());
  }

  // ---- writes ----

  // Each write marks its new value in flight, sends it, and on an answer
  // makes it the acknowledged one. False when the process gave no answer.
  bool writeOnce() {
    const uint64_t pick = rng_() % 100;
    if (pick < 35) return writeChapter();
    if (pick < 50) return writeSnapshot();
    if (pick < 65) return writeProposal();
    if (pick < 80) return writeSetting();
    if (pick < 92) return writeVectors();
    return writeBackup();
  }

  bool acked(const BridgeReply& r, const char* what) {
    if (r.status == 0) return false;
    EXPECT_EQ(r.status, 200) << what << ": " << r.body;
    ++writesAcked_;
    return true;
  }

  bool writeChapter() {
    const size_t c = rng_() % kChapters;
    Cell<std::string>& cell = chapters_[c];
    std::string next = cell.acked;
    if (utf8Length(next) > kChapterCap) next.clear();
    next += proseText(rng_, 200 + rng_() % 4000);
    cell.inFlight = next;
    auto r = proc_->invoke("update_chapter", {{"chapter", {{"id", chapterIds_[c]}, {"content", next}}}});
    if (!acked(r, "update_chapter")) return false;
    cell.acked = std::move(next);
    cell.inFlight.reset();
    return true;
  }

  bool writeSnapshot() {
    const size_t c = rng_() % kChapters;
    Snapshot s{"快照" + std::to_string(++serial_), proseText(rng_, 100 + rng_() % 3000)};
    snapshots_[c].inFlight = s;
    auto r = proc_->invoke("create_snapshot", {{"snap",
                                                {{"project_id", projectId_},
                                                 {"chapter_id", chapterIds_[c]},
                                                 {"label", s.label},
                                                 {"content", s.content}}}});
    if (!acked(r, "create_snapshot")) return false;
    snapshots_[c].acked.push_back(std::move(s));
    snapshots_[c].inFlight.reset();
    return true;
  }

  // The next step of one proposal's life: make, accept, undo.
  bool writeProposal() {
    ProposalSlot& slot = slots_[rng_() % kProposals];
    const std::string status = slot.state.acked["status"];
    const std::string goals = slot.state.acked["goals"];
    if (status == "none" || status == "rejected") {
      const std::string label = "提案" + std::to_string(++serial_);
      const std::string proposed = "目标" + proseText(rng_, 12);
      slot.creating = label;
      slot.creatingGoals = proposed;
      auto r = proc_->invoke("create_proposal",
                             {{"proposal", {{"project_id", projectId_},
                                            {"target_type", "character"},
                                            {"target_id", slot.characterId},
                                            {"target_label", label},
                                            {"change_summary", "目标变化"},
                                            {"proposed_change", {{"goals", proposed}}}}}});
      if (!acked(r, "create_proposal")) return false;
      adoptProposal(slot, r.json()["id"], goals);
      return true;
    }
    BridgeReply r;
    if (status == "pending") {
      slot.state.inFlight = Json{{"status", "accepted"}, {"goals", slot.proposedGoals}};
      r = proc_->invoke("accept_proposal", {{"id", slot.proposalId}});
      if (r.ok()) {
        EXPECT_EQ(r.json()["accepted"], true) << r.body;
        ++accepted_;
      }
    } else {
      slot.state.inFlight = Json{{"status", "rejected"}, {"goals", slot.goalsBefore}};
      r = proc_->invoke("undo_proposal", {{"id", slot.proposalId}});
      if (r.ok()) ++undone_;
    }
    if (!acked(r, "proposal")) return false;
    slot.state.acked = *slot.state.inFlight;
    slot.state.inFlight.reset();
    return true;
  }

  // A proposal made for the slot becomes its current one.
  static void adoptProposal(ProposalSlot& slot, const std::string& id, const std::string& goals) {
    slot.proposalId = id;
    slot.proposedGoals = slot.creatingGoals;
    slot.goalsBefore = goals;
    slot.state.acked = {{"status", "pending"}, {"goals", goals}};
    slot.creating.reset();
  }

  bool writeSetting() {
    const size_t k = rng_() % kSettings;
    std::optional<std::string> next = proseText(rng_, rng_() % 600);
    settings_[k].inFlight = next;
    auto r = proc_->invoke("kv_set", {{"key", "crash." + std::to_string(k)}, {"value", *next}});
    if (!acked(r, "kv_set")) return false;
    settings_[k].acked = next;
    settings_[k].inFlight.reset();
    return true;
  }

  bool writeVectors() {
    const size_t k = rng_() % kVectorRefs;
    std::vector<std::string> texts;
    Json chunks = Json::array();
    const size_t n = rng_() % 25;
    for (size_t i = 0; i < n; ++i) {
      texts.push_back(std::to_string(++serial_) + proseText(rng_, 20 + rng_() % 300));
      Json emb = Json::array();
      for (int d = 0; d < 8; ++d) emb.push_back(static_cast<double>(rng_() % 1000) / 100.0 + 0.01);
      chunks.push_back({{"text", texts.back()}, {"embedding", emb}});
    }
    vectors_[k].inFlight = texts;
    auto r = proc_->invoke("vec_replace_chunks", {{"projectId", projectId_},
                                                  {"refType", "chapter"},
                                                  {"refId", "ref" + std::to_string(k)},
                                                  {"chunks", chunks}});
    if (!acked(r, "vec_replace_chunks")) return false;
    vectors_[k].acked = std::move(texts);
    vectors_[k].inFlight.reset();
    return true;
  }

  bool writeBackup() {
    const auto t0 = Clock::now();
    auto r = proc_->invoke("backup_database");
    if (r.status == 0) return false;
    // Two backups within one second share a name; the second is refused.
    if (r.status == 500 && r.body.find("备份失败") != std::string::npos) return true;
    if (!acked(r, "backup_database")) return false;
    backupMs_ = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    lastBackup_ = r.json().get<std::string>();
    return true;
  }

  static size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  // ---- checks after a restart ----

  void verify(int round) {
    SCOPED_TRACE("after kill " + std::to_string(round) + " (seed " + std::to_string(seed_) + ")");
    ASSERT_TRUE(proc_->invoke("app_info").ok());
    const fs::path dbFile = proc_->dataDir() / "quillnest.db";
    ReadOnlyDb ro(dbFile);
    ASSERT_TRUE(ro.ok()) << ro.error();
    ASSERT_EQ(ro.integrity(), "ok");

    for (int c = 0; c < kChapters; ++c) {
      auto r = proc_->invoke("get_chapter", {{"id", chapterIds_[c]}});
      ASSERT_TRUE(r.ok()) << r.body;
      const std::string seen = r.json()["content"];
      ASSERT_TRUE(chapters_[c].settle(seen)) << "chapter " << c << " holds " << seen.size()
                                             << " bytes, acknowledged " << chapters_[c].acked.size();
      verifySnapshots(c);
    }

    auto props = proc_->invoke("list_proposals", {{"projectId", projectId_}});
    ASSERT_TRUE(props.ok()) << props.body;
    auto people = proc_->invoke("list_characters", {{"projectId", projectId_}});
    ASSERT_TRUE(people.ok()) << people.body;
    for (int i = 0; i < kProposals; ++i) {
      ProposalSlot& slot = slots_[i];
      std::string goals;
      for (const auto& row : people.json()) {
        if (row["id"] == slot.characterId) goals = row.value("goals", "");
      }
      if (slot.creating) {
        for (const auto& row : props.json()) {
          if (row["target_label"] == *slot.creating) adoptProposal(slot, row["id"], slot.state.acked["goals"]);
        }
        slot.creating.reset();
      }
      std::string status = slot.state.acked["status"];  // "none" before the first proposal
      for (const auto& row : props.json()) {
        if (row["id"] == slot.proposalId) status = row["status"];
      }
      const Json seen = {{"status", status}, {"goals", goals}};
      ASSERT_TRUE(slot.state.settle(seen)) << "proposal " << i << " and its character: " << seen.dump()
                                           << ", acknowledged " << slot.state.acked.dump();
    }

    for (int k = 0; k < kSettings; ++k) {
      auto r = proc_->invoke("kv_get", {{"key", "crash." + std::to_string(k)}});
      ASSERT_TRUE(r.ok()) << r.body;
      const Json v = r.json();
      const std::optional<std::string> seen =
          v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
      ASSERT_TRUE(settings_[k].settle(seen)) << "setting " << k;
    }

    for (int k = 0; k < kVectorRefs; ++k) {
      const auto rows = ro.column(
          "SELECT text FROM chunk_meta WHERE project_id = ?1 AND ref_type = 'chapter' AND "
          "ref_id = ?2 ORDER BY rowid_key",
          {projectId_, "ref" + std::to_string(k)});
      ASSERT_TRUE(ro.ok()) << ro.error();
      std::vector<std::string> seen;
      for (const auto& t : rows) seen.push_back(t.value_or(""));
      ASSERT_TRUE(vectors_[k].settle(seen)) << "vectors of ref" << k << ": " << seen.size() << " passages";
    }
    const auto counts = ro.column("SELECT (SELECT COUNT(*) FROM vec_chunks) - (SELECT COUNT(*) FROM chunk_meta)");
    ASSERT_TRUE(ro.ok()) << ro.error();
    ASSERT_EQ(counts.at(0).value_or("?"), "0") << "vectors without passages or passages without vectors";

    verifyBackups();
  }

  void verifySnapshots(int c) {
    auto r = proc_->invoke("list_snapshots", {{"chapterId", chapterIds_[c]}});
    ASSERT_TRUE(r.ok()) << r.body;
    SnapshotLog& cell = snapshots_[c];
    std::map<std::string, std::string> seen;
    for (const auto& row : r.json()) seen[row["label"]] = row["content"];
    for (const auto& [label, content] : seen) {
      const Snapshot* known = nullptr;
      for (const auto& s : cell.acked) {
        if (s.label == label) known = &s;
      }
      if (cell.inFlight && cell.inFlight->label == label) known = &*cell.inFlight;
      ASSERT_NE(known, nullptr) << "unknown snapshot " << label;
      ASSERT_EQ(known->content, content) << "snapshot " << label << " differs";
    }
    // A cut-off snapshot that was stored counts among the newest: the 30
    // newest of all stored ones must be there.
    if (cell.inFlight && seen.count(cell.inFlight->label)) cell.acked.push_back(*cell.inFlight);
    cell.inFlight.reset();
    const size_t n = cell.acked.size();
    for (size_t i = n > kSnapshotsKept ? n - kSnapshotsKept : 0; i < n; ++i) {
      ASSERT_TRUE(seen.count(cell.acked[i].label)) << "acknowledged snapshot lost: " << cell.acked[i].label;
    }
  }

  // Every backup is a whole database; the last acknowledged one is there.
  void verifyBackups() {
    const fs::path dir = proc_->dataDir() / "backups";
    if (!lastBackup_.empty()) {
      ASSERT_TRUE(fs::exists(lastBackup_)) << lastBackup_;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() != ".db") continue;
      const std::string key = e.path().string() + "@" + std::to_string(e.file_size());
      if (checkedBackups_.count(key)) continue;
      ReadOnlyDb b(e.path());
      ASSERT_TRUE(b.ok()) << e.path() << ": " << b.error();
      ASSERT_EQ(b.integrity(), "ok") << e.path();
      const auto projects = b.column("SELECT COUNT(*) FROM projects");
      ASSERT_TRUE(b.ok()) << e.path() << ": " << b.error();
      ASSERT_EQ(projects.at(0).value_or("0"), "1") << e.path() << " is not a whole copy";
      checkedBackups_.insert(key);
    }
  }

  TempDir dir_;
  uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  std::unique_ptr<QuillnestProcess> proc_;

  std::string projectId_;
  std::vector<std::string> chapterIds_;
  std::vector<Cell<std::string>> chapters_;
  std::vector<SnapshotLog> snapshots_;
  std::vector<ProposalSlot> slots_;
  std::vector<Cell<std::optional<std::string>>> settings_;
  std::vector<Cell<std::vector<std::string>>> vectors_;
  std::string lastBackup_;
  std::set<std::string> checkedBackups_;
  double backupMs_ = 20;
  int serial_ = 0;
  int writesAcked_ = 0;
  int accepted_ = 0, undone_ = 0;
};

TEST_F(KillTest, AcknowledgedWritesSurviveSigkillAtAnyMoment) {
  const int kills = envInt("QN_CRASH_KILLS", 60);
  createBook();
  if (HasFatalFailure()) return;

  double startMs = 60;  // spawn to URL, averaged as rounds go
  int duringStart = 0, duringBackup = 0, duringWrites = 0;
  const auto t0 = Clock::now();
  for (int round = 1; round <= kills; ++round) {
    const uint64_t kind = rng_() % 100;
    std::atomic<bool> killed{false};
    auto killAfter = [&](double ms) {
      return std::thread([ms, pid = proc_->pid(), &killed] {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
        ::kill(pid, SIGKILL);
        killed = true;
      });
    };
    std::thread killer;
    if (kind < 15) {
      // While starting: before, during or just after opening the database.
      proc_->kill();
      ASSERT_TRUE(proc_->spawn());
      killer = killAfter(std::uniform_real_distribution<double>(0, startMs * 1.2)(rng_));
      ++duringStart;
    } else if (kind < 30) {
      // While a backup is being written.
      killer = killAfter(std::uniform_real_distribution<double>(0, backupMs_ * 1.2)(rng_));
      writeBackup();
      ++duringBackup;
    } else {
      killer = killAfter(std::uniform_real_distribution<double>(1, 250)(rng_));
      ++duringWrites;
    }
    for (int n = 0; n < 100000 && !killed; ++n) {
      if (kind < 15) break;
      if (!writeOnce()) break;
    }
    killer.join();
    proc_->kill();

    const auto s0 = Clock::now();
    ASSERT_TRUE(proc_->start()) << "start after kill " << round << " failed: " << proc_->stderrText();
    startMs = 0.8 * startMs + 0.2 * std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
    verify(round);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(proc_->stop(), 0);
  ReadOnlyDb ro(proc_->dataDir() / "quillnest.db");
  EXPECT_EQ(ro.integrity(), "ok");
  std::printf("[kill -9] %d kills survived (%d while starting, %d while backing up, %d amid writes), "
              "%d writes acknowledged (%d acceptances, %d undos), %.1f s\n",
              kills, duringStart, duringBackup, duringWrites, writesAcked_, accepted_, undone_,
              std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace
}  // namespace qn::test
