// The large-book generator used by the benchmarks: one book of 2,000
// chapters of about 3,000 字 in 20 volumes, 300 characters, 200 world
// entries, 100 foreshadowings, 2,000 chapter summaries and 1,000 snapshots.
//
// It writes straight into the schema inside one transaction (a generator,
// not an author's path), so a book is ready in seconds. Texts are drawn
// from a fixed seed so every run measures the same book.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/utf8.h"
#include "db/database.h"

namespace qn::bench {

// Counts that drive generateLargeBook; each field sets how many rows of one kind are inserted, and
// charsPerChapter sets the length of every chapter body and snapshot.
struct BookShape {
  int chapters = 2000;
  int charsPerChapter = 3000;
  int volumes = 20;
  int characters = 300;
  int worldEntries = 200;
  int foreshadowings = 100;
  int snapshots = 1000;
};

// Ids of the generated book; chapterIds[c] is the chapter whose seq_no is c + 1.
struct LargeBook {
  std::string projectId;
  std::vector<std::string> chapterIds;    // by seq_no
  std::vector<std::string> characterIds;
};

// Chinese prose of about n characters: sentences of common characters with
// full-width punctuation, paragraphs separated by line feeds.
inline std::string chineseText(std::mt19937& rng, int n) {
  static const char32_t kPool[] = U"的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感见明问力理尔点文几定本公特做外孩相西果走将月十实向声车全信重三机工物气每并别真打太新比才便夫再书部水像眼等体却加电主界门利海受听表德少克代员许稀先口由死安写性马光白或住难望教命花结乐色更拉东神记处让母父应直字场平报友关放至张认接告入笑内英军候民岁往何度山觉路带万男边风解叫任金快原吃妈变通师立象数四失满战远格士音轻目条呢";
  static const char* kPunct[] = {"，", "，", "，", "。", "。", "！", "？", "……"};
  // The U"" literal ends with a null char32_t, so one is subtracted to keep rng() % poolSize on
  // real characters only.
  const size_t poolSize = sizeof(kPool) / sizeof(kPool[0]) - 1;
  std::string out;
  // Each pool character is 3 bytes of UTF-8; the reserve is only a size hint, since line feeds and
  // the 6-byte "……" can go past it.
  out.reserve(static_cast<size_t>(n) * 3 + 64);
  int written = 0;
  int sinceBreak = 0;
  // The punctuation mark counts as one written character, so the result holds n or n + 1
  // characters, not counting line feeds; e.g. n = 5 with len 6 writes 5 characters, then a mark,
  // for 6.
  while (written < n) {
    const int len = 6 + static_cast<int>(rng() % 14);
    for (int i = 0; i < len && written < n; ++i, ++written) utf8::append(out, kPool[rng() % poolSize]);
    out += kPunct[rng() % 8];
    ++written;
    sinceBreak += len;
    // A paragraph breaks once it passes a random threshold of 120 to 319 characters; punctuation
    // is not counted toward it.
    if (sinceBreak > 120 + static_cast<int>(rng() % 200)) {
      out += "\n";
      sinceBreak = 0;
    }
  }
  return out;
}

// Builds the book in the app's database and returns its ids.
inline LargeBook generateLargeBook(Database& db, const BookShape& shape = {}, uint32_t seed = 42) {
  // Every text comes from this one generator in a fixed order, so the same seed gives the same
  // book, and adding or moving any draw changes every text after it.
  std::mt19937 rng(seed);
  LargeBook book;
  book.projectId = newUuid();
  const int64_t t0 = nowMs();
  // Turns a failed Result into a std::runtime_error so that a failing insert stops generation.
  auto must = [](auto r) {
    if (!r.ok()) throw std::runtime_error(r.error());
  };
  // All inserts share one transaction and are committed together at the end.
  must(db.exec("BEGIN"));
  must(run(db, "INSERT INTO projects (id, title, target_platform_notes, created_at, updated_at, book_outline) "
               "VALUES (?1, '长篇样书', NULL, ?2, ?2, ?3)",
           {book.projectId, t0, chineseText(rng, 2000)}));
  std::vector<std::string> volumeIds;
  for (int v = 0; v < shape.volumes; ++v) {
    volumeIds.push_back(newUuid());
    must(run(db, "INSERT INTO volumes (id, project_id, title, seq_no, outline, created_at, updated_at) "
                 "VALUES (?1,?2,?3,?4,?5,?6,?6)",
             {volumeIds.back(), book.projectId, "第" + std::to_string(v + 1) + "卷",
              static_cast<int64_t>(v + 1), chineseText(rng, 300), t0}));
  }
  // Ceiling division keeps c / perVolume below shape.volumes; with 2,000 chapters and 20 volumes
  // it is 100, so chapter index 1,999 lands in volume index 19.
  const int perVolume = (shape.chapters + shape.volumes - 1) / shape.volumes;
  for (int c = 0; c < shape.chapters; ++c) {
    book.chapterIds.push_back(newUuid());
    const std::string content = chineseText(rng, shape.charsPerChapter);
    must(run(db, "INSERT INTO chapters (id, project_id, volume_id, seq_no, title, outline, key_details, "
                 "content, word_count, status, created_at, updated_at) "
                 "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?11)",
             {book.chapterIds.back(), book.projectId, volumeIds[static_cast<size_t>(c / perVolume)],
              static_cast<int64_t>(c + 1), "第" + std::to_string(c + 1) + "章 " + chineseText(rng, 6),
              chineseText(rng, 200), chineseText(rng, 60), content, utf8::nonBlankCount(content),
              std::string(c < shape.chapters - 5 ? "final" : "draft"), t0 + c}));
    // One chapter-level summary per chapter, its scope a JSON array holding that chapter's id.
    must(run(db, "INSERT INTO summaries (id, project_id, level, scope_ref_ids, content, updated_at) "
                 "VALUES (?1,?2,'chapter',?3,?4,?5)",
             {newUuid(), book.projectId, "[\"" + book.chapterIds.back() + "\"]", chineseText(rng, 200),
              t0 + c}));
  }
  for (int i = 0; i < shape.characters; ++i) {
    book.characterIds.push_back(newUuid());
    must(run(db, "INSERT INTO characters (id, project_id, name, aliases, appearance, personality, abilities, "
                 "goals, secrets, arc_notes, current_state, first_appear_chapter_id, role_type, background, "
                 "voice, updated_at) VALUES (?1,?2,?3,'[]',?4,?5,?6,?7,NULL,NULL,?8,NULL,?9,?10,?11,?12)",
             {book.characterIds.back(), book.projectId, chineseText(rng, 3), chineseText(rng, 60),
              chineseText(rng, 60), chineseText(rng, 40), chineseText(rng, 40),
              std::string("{\"位置\":\"京城\"}"), std::string(i < 20 ? "protagonist" : "supporting"),
              chineseText(rng, 80), chineseText(rng, 30), t0}));
  }
  for (int i = 0; i < shape.worldEntries; ++i) {
    must(run(db, "INSERT INTO world_settings (id, project_id, category, title, content, tags, related_ids, "
                 "is_manual, updated_at, current_state, parent_id) VALUES (?1,?2,?3,?4,?5,'[]','[]',1,?6,'',NULL)",
             {newUuid(), book.projectId, std::string(i % 2 ? "势力" : "地理"), chineseText(rng, 4),
              chineseText(rng, 200), t0}));
  }
  for (int i = 0; i < shape.foreshadowings; ++i) {
    must(run(db, "INSERT INTO foreshadowings (id, project_id, title, description, planted_chapter_id, status, "
                 "payoff_chapter_id, updated_at) VALUES (?1,?2,?3,?4,?5,'planted',NULL,?6)",
             {newUuid(), book.projectId, chineseText(rng, 6), chineseText(rng, 80),
              book.chapterIds[static_cast<size_t>(i * 17 % shape.chapters)], t0}));
  }
  for (int i = 0; i < shape.snapshots; ++i) {
    const std::string content = chineseText(rng, shape.charsPerChapter);
    must(run(db, "INSERT INTO chapter_snapshots (id, project_id, chapter_id, label, content, word_count, "
                 "created_at) VALUES (?1,?2,?3,'自动快照',?4,?5,?6)",
             {newUuid(), book.projectId, book.chapterIds[static_cast<size_t>(i % shape.chapters)], content,
              utf8::nonBlankCount(content), t0 + i}));
  }
  must(db.exec("COMMIT"));
  return book;
}

}  // namespace qn::bench
