// The attachment file and network commands at their sizes: a 50 MiB file
// read into its JSON answer (beside coreutils base64 of the same file), one
// update check and one 5 × 10 MiB feedback report against the loopback
// HTTPS server (beside curl posting the same files), and save_attachments of
// 100 cached attachments through the command layer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "attachment_files/attachment_read.h"
#include "commands/feedback.h"
#include "json/strict.h"
#include "support/command_layer.h"
#include "testing/https_fixture.h"
#include "testing/store_fixture.h"
#include "text/base64.h"
#include "update/update.h"

namespace {

using namespace ostrakon;
using namespace std::chrono_literals;

// The fixed seed gives the same bytes on each call and run, so timings compare like with like.
// Whole 8-byte words are filled and a remainder stays zero: for n = 20 the loop writes bytes 0 to
// 15 and leaves the last four at '\0'.
std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// The declaration order matters: `path` is initialised from `dir`, and the constructor body writes
// to `path`, so `dir` has to stay first.
struct BigFile {
  testing::TempDir dir;
  std::filesystem::path path = dir / "big.bin";
  BigFile() { testing::write_file(path, random_bytes(attachment_files::kMaxAttachmentBytes)); }
};

// The file is written before the loop; each iteration times both the read and the building of the
// JSON text.
void BM_read_attachment_50MiB(benchmark::State& state) {
  BigFile f;
  for (auto _ : state) {
    auto json = attachment_files::to_json_text(attachment_files::read_attachment(f.path));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_read_attachment_50MiB)->Unit(benchmark::kMillisecond);

void BM_coreutils_base64_50MiB(benchmark::State& state) {
  BigFile f;
  // -w0 turns off line wrapping, so the output is one unbroken base64 string. The quotes keep a
  // path with spaces as one argument.
  const std::string cmd = "base64 -w0 '" + f.path.string() + "'";
  std::string buf(1 << 20, '\0');
  // Each iteration also pays for starting the shell and the base64 process.
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("no base64");
      break;
    }
    // The pipe is drained until fread returns 0, so base64 can write its whole output before
    // pclose waits for it. 50 MiB is 52,428,800 bytes, which encode to 69,905,068 characters, or
    // 67 reads of up to 1 MiB.
    size_t total = 0;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) total += n;
    ::pclose(p);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_coreutils_base64_50MiB)->Unit(benchmark::kMillisecond);

void BM_check_update_loopback(benchmark::State& state) {
  testing::HttpsPeer peer;
  peer.server.set_route("/version.json", {200, R"({"version":"0.4.0","url":"u"})", 0ms, {}});
  update::UpdateConfig c;
  c.base = peer.server.base();
  c.ca_file = peer.certs.ca_cert;
  for (auto _ : state) benchmark::DoNotOptimize(update::check(c));
}
BENCHMARK(BM_check_update_loopback)->Unit(benchmark::kMillisecond);

void BM_submit_feedback_5x10MiB(benchmark::State& state) {
  testing::HttpsPeer peer;
  peer.server.set_route("/api/v1/feedback", {200, "", 0ms, {}});
  commands::FeedbackConfig c;
  c.base = peer.server.base();
  c.client_id = "fbk_id_" + std::string(24, '0');
  c.client_key = "fbk_key" + std::string(48, '1');
  c.ca_file = peer.certs.ca_cert;
  // Encoded once, ahead of the timing. 10 MiB become 13,981,016 base64 characters, and the vector
  // below holds five copies of them.
  const std::string b64 = text::base64_encode(random_bytes(commands::kMaxFeedbackImageBytes));
  std::vector<commands::FeedbackImage> images(5, {"shot.png", "image/png", b64});
  for (auto _ : state) {
    // A returned value is the error text; an empty optional means the report was accepted.
    if (auto e = commands::submit_feedback(c, "bug", "text", std::nullopt, images)) {
      state.SkipWithError(e->c_str());
      break;
    }
  }
}
BENCHMARK(BM_submit_feedback_5x10MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same five files posted by curl as one form, with the same headers;
// "Expect:" off, as our client sends it, so neither waits for a 100.
void BM_curl_form_5x10MiB(benchmark::State& state) {
  testing::HttpsPeer peer;
  peer.server.set_route("/api/v1/feedback", {200, "", 0ms, {}});
  const auto shot = peer.dir / "shot.png";
  // The same seed and size as in the feedback benchmark, so curl posts the same image bytes, here
  // read raw from disk.
  testing::write_file(shot, random_bytes(commands::kMaxFeedbackImageBytes));
  // --fail turns an HTTP status of 400 or above into a non-zero exit code, which the std::system
  // check below relies on.
  std::string cmd = "curl -sS -o /dev/null --fail --cacert '" + peer.certs.ca_cert.string() +
                    "' -H 'Expect:' -H 'X-Client-Id: fbk_id_" + std::string(24, '0') +
                    "' -H 'X-Client-Key: fbk_key" + std::string(48, '1') +
                    "' -F type=bug -F text=text";
  for (int i = 0; i < 5; ++i) cmd += " -F 'files=@" + shot.string() + ";type=image/png'";
  cmd += " '" + peer.server.base() + "/api/v1/feedback'";
  for (auto _ : state) {
    // The time includes starting a shell and a new curl process, which opens its own connection.
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed (scripts/install-deps --bench)");
      break;
    }
  }
}
BENCHMARK(BM_curl_form_5x10MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// One round saves 100 × 256 KiB = 25 MiB.
constexpr int kSavedFiles = 100;
constexpr size_t kSavedFileBytes = 256 * 1024;

// 100 attachments of one message, each already in the cache, saved into an
// empty folder; the folder is emptied again outside the timing.
void BM_save_attachments_100(benchmark::State& state) {
  testing::TempDir dir;
  const auto cache = dir / "attachments";
  const auto dest = dir / "saved";
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(dest);
  auto store = testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@example.com");
  Message m;
  m.id = MessageId("M1");
  m.account_id = AccountId("A");
  m.folder_id = FolderId("inbox");
  m.uid = 1;
  m.has_attachments = true;
  store->upsert_message(m);
  json::Ordered ids = json::Ordered::array();
  const std::string bytes = random_bytes(kSavedFileBytes);
  for (int i = 0; i < kSavedFiles; ++i) {
    Attachment a;
    a.id = AttachmentId("T" + std::to_string(i));
    a.message_id = m.id;
    a.part_id = std::to_string(i + 2);
    a.filename = "report " + std::to_string(i) + ".pdf";
    a.mime_type = "application/pdf";
    a.size = static_cast<int64_t>(bytes.size());
    store->add_attachment(a);
    // Only the bare file name is stored as the local path, T0-report.pdf for the first; the
    // directory it belongs to is given to the engine below, before the first call.
    const auto name = a.id.text() + "-report.pdf";
    testing::write_file(cache / name, bytes);
    store->set_attachment_local_path(a.id, name);
    ids.push_back(a.id.text());
  }
  bench::Layer layer(store);
  layer.engine.lock()->set_attachments_dir(cache);
  json::Ordered args;
  args["attachmentIds"] = ids;
  args["destDir"] = dest.string();
  const auto args_text = args.dump();
  for (auto _ : state) {
    const auto reply = layer.call("save_attachments", args_text);
    state.PauseTiming();
    // An ok reply can still list attachments that failed, so the body must also contain an empty
    // "failed" array. The match is on exact text and depends on the JSON having no spaces there.
    if (!reply.ok || reply.body.find("\"failed\":[]") == std::string::npos) {
      state.SkipWithError(("save_attachments: " + reply.body).c_str());
      break;
    }
    // Without this the next round would find the previous round's files under the same names.
    for (const auto& entry : std::filesystem::directory_iterator(dest)) {
      std::filesystem::remove(entry.path());
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSavedFiles);
  state.SetBytesProcessed(state.iterations() * kSavedFiles * static_cast<int64_t>(kSavedFileBytes));
}
BENCHMARK(BM_save_attachments_100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
