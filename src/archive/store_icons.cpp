#include "archive/store_icons.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/blp.h"
#include "archive/client_archives.h"
#include "archive/dbc.h"
#include "archive/mpq.h"
#include "archive/png.h"
#include "core/digest.h"
#include "core/files.h"
#include "client/saved_client.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread_pool.h"

namespace orvane {
namespace {

constexpr std::string_view kItemDisplayInfo = "DBFilesClient\\ItemDisplayInfo.dbc";
constexpr std::string_view kSpell = "DBFilesClient\\Spell.dbc";
constexpr std::string_view kSpellIcon = "DBFilesClient\\SpellIcon.dbc";
constexpr std::uint32_t kItemIconColumn = 5;
constexpr std::uint32_t kSpellIconColumn = 1;
constexpr std::size_t kMaxIconNameBytes = 96;
// Icons read from the cache, or rendered, at once: one a core, up to eight
// (more threads than that only wait for the cache folder's lock).
std::size_t icons_at_once() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// An internal name as the archive's name hashes see it: ASCII letters in
// upper case, '/' as a backslash.
std::string archive_name_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

// What the process keeps for icon calls between calls besides the archives
// of client_archive_shelf: the texture entries that could not be read or
// decoded. Without it every call would inflate a hostile folder's textures
// again. It is process-wide state beyond the few facts the commands share,
// so it stays self-contained: behind its own locks, owned here, and holding
// only what a file's stamp decides, so a file that changes is judged anew.
// Never destroyed: the thread that lets go of idle archives may look at it
// while the process ends.
struct IconArchiveMemo {
  MpqEntryMemo textures{2048};  // a call names at most 128 textures
  // Textures inflated and decoded at once by all calls together: each holds
  // up to 6 MiB inflated and its pixels, so eight calls at once hold no more
  // than one does. A turn is taken once the texture's stored bytes are read:
  // a read that never answers holds none.
  std::counting_semaphore<8> renders{static_cast<std::ptrdiff_t>(icons_at_once())};
};

IconArchiveMemo& icon_archive_memo() {
  static IconArchiveMemo& memo = *new IconArchiveMemo;
  return memo;
}

// One of the renders that may run at once, held for a scope.
class RenderTurn {
 public:
  RenderTurn() { icon_archive_memo().renders.acquire(); }
  ~RenderTurn() { icon_archive_memo().renders.release(); }
  RenderTurn(const RenderTurn&) = delete;
  RenderTurn& operator=(const RenderTurn&) = delete;
};

bool is_icon_kind(std::string_view kind) { return kind == "item" || kind == "spell" || kind == "cast"; }

std::string cache_file_name(const IconRequest& request) {
  return request.kind + "-" + std::to_string(request.id) + ".png";
}

// What one call has taken and loaded, at most once each: the archives kept
// for the client on the first cache miss (shared with other calls), each
// table on its first use. Every read of the client folder runs on the
// blocking pool within the call's one wait. Ends with the call.
class IconSource {
 public:
  IconSource(const Context& ctx, fs::path client_folder, const ClientArchiveShelf::RunBlocking& run_blocking)
      : clock_(ctx.clock ? *ctx.clock : system_clock_),
        call_(client_archive_shelf(), std::move(client_folder),
              [&ctx](const std::string& line) { append_launcher_log(ctx, "Store icons: " + line); }, clock_,
              run_blocking, true) {}

  // The archive path of an icon's texture, and whether the tables it was
  // looked up in are settled: no archive searched before the one each came
  // from is left out for not answering, so none could hold another table.
  struct IconTexture {
    std::string path;
    bool settled = true;
  };
  // The icon's texture, or none. Opens the archives and loads the tables it
  // needs, so calls come one at a time.
  std::optional<IconTexture> texture_path(const IconRequest& request) {
    if (call_.archives().empty()) return std::nullopt;
    bool settled = true;
    const std::optional<std::string> icon_text = lookup_icon_text(request, settled);
    if (!icon_text) return std::nullopt;
    std::optional<std::string> path = icon_texture_path(*icon_text);
    if (!path) return std::nullopt;
    return IconTexture{std::move(*path), settled};
  }

  // An entry a texture may be drawn from: the archive's place in the
  // call's archives, the entry's block, and the bytes it stores (as many as
  // may be read of it).
  struct TextureEntry {
    std::size_t archive = 0;
    std::uint32_t block = 0;
    std::uint32_t stored_bytes = 0;
  };
  // The stored bytes of texture entries, read ahead, by archive and block.
  using ReadAhead = std::map<std::pair<std::size_t, std::uint32_t>, ClientArchiveShelf::Stored>;

  // The entries render may need for the texture, in search order: those of
  // the archives that hold its name, but for those that failed to read
  // before, up to one whose bytes are known to be of no use, and as many as
  // one texture's worth of stored bytes holds (the first whatever it
  // holds): a texture those fail for is drawn by a later call, which passes
  // over them.
  std::vector<TextureEntry> texture_entries(const std::string& texture_path) {
    std::vector<TextureEntry> entries;
    std::uint64_t bytes = 0;
    const std::vector<SharedMpqArchive>& archives = call_.archives();
    for (std::size_t a = 0; a < archives.size(); ++a) {
      const std::optional<std::uint32_t> block = mpq_find_block(*archives[a], texture_path);
      if (!block) continue;
      const std::optional<MpqEntryMemo::Known> known = icon_archive_memo().textures.find(*archives[a], *block);
      if (known == MpqEntryMemo::Known::unusable) break;
      if (known == MpqEntryMemo::Known::unreadable) continue;
      const std::vector<MpqBlockEntry>& blocks = archives[a]->block_table;
      const std::uint32_t stored = *block < blocks.size() ? blocks[*block].compressed_size : 0;
      const std::uint32_t counted = std::min(stored, kMaxIconTextureBytes);
      if (!entries.empty() && bytes + counted > kMaxIconTextureBytes) break;
      entries.push_back({a, *block, counted});
      bytes += counted;
    }
    return entries;
  }

  // The stored bytes of texture entries, read in one piece of work for each
  // archive they lie in: the reads of many textures cost the folder's
  // threads for reads a turn or two, not one each. An entry whose read did
  // not answer in time is missing.
  ReadAhead read_ahead(const std::vector<std::pair<std::string, TextureEntry>>& entries) {
    std::map<std::size_t, std::vector<ClientArchiveShelf::StoredEntry>> by_archive;
    for (const auto& [path, entry] : entries)
      by_archive[entry.archive].push_back({.block = entry.block, .name = path, .max_size = kMaxIconTextureBytes});
    std::vector<ClientArchiveShelf::Call::StoredRequest> requests;
    std::vector<std::size_t> archive_of;
    for (auto& [archive, stored_entries] : by_archive) {
      requests.push_back({call_.archives()[archive], std::move(stored_entries)});
      archive_of.push_back(archive);
    }
    std::vector<std::vector<std::uint32_t>> blocks;
    for (const auto& request : requests) {
      blocks.emplace_back();
      for (const ClientArchiveShelf::StoredEntry& entry : request.entries) blocks.back().push_back(entry.block);
    }
    std::vector<std::vector<std::optional<ClientArchiveShelf::Stored>>> stored = call_.read_stored(std::move(requests));
    ReadAhead read;
    for (std::size_t r = 0; r < stored.size(); ++r)
      for (std::size_t e = 0; e < stored[r].size(); ++e)
        if (stored[r][e]) read.insert_or_assign({archive_of[r], blocks[r][e]}, std::move(*stored[r][e]));
    return read;
  }

  // A texture drawn as PNG, and whether it is the one the client shows for
  // good: no archive searched before the one it came from is left out, or
  // holds the texture and did not answer its read in time.
  struct Drawn {
    std::string png;
    bool settled = true;
  };
  // The texture as PNG, or none, from the bytes read ahead for it: it reads
  // nothing of the folder itself, so several textures may be rendered at
  // once. A texture entry is read and decoded at most once while its archive
  // stays the same: when it fails, another name that leads to the same
  // entry, in this call or a later one, is answered none without a second
  // attempt. An entry whose read did not answer in time is passed over, as
  // one that failed, for this call only; what comes after it is not settled.
  std::optional<Drawn> render(const std::string& texture_path, ReadAhead& read) {
    MpqEntryMemo& textures = icon_archive_memo().textures;
    const std::vector<SharedMpqArchive>& archives = call_.archives();
    bool passed_over = false;
    for (std::size_t a = 0; a < archives.size(); ++a) {
      const MpqArchive& archive = *archives[a];
      const std::optional<std::uint32_t> block = mpq_find_block(archive, texture_path);
      if (!block) continue;
      const std::optional<MpqEntryMemo::Known> known = textures.find(archive, *block);
      if (known == MpqEntryMemo::Known::unusable) return std::nullopt;
      if (known == MpqEntryMemo::Known::unreadable) continue;
      auto ahead = read.find({a, *block});
      if (ahead == read.end()) {  // its read did not answer in time
        passed_over = true;
        continue;
      }
      ClientArchiveShelf::Stored stored = std::move(ahead->second);
      read.erase(ahead);
      if (!stored) {
        textures.remember(archive, *block, MpqEntryMemo::Known::unreadable);
        continue;
      }
      if (!*stored) continue;
      const RenderTurn turn;
      auto texture = mpq_unpack_stored(archive, *block, texture_path, std::move(**stored));
      if (!texture) {
        textures.remember(archive, *block, MpqEntryMemo::Known::unreadable);
        continue;
      }
      auto image = decode_blp_mip0(*texture);
      auto png = image ? encode_icon_png(*image) : Result<std::string>(fail(image.error()));
      if (!png) {
        textures.remember(archive, *block, MpqEntryMemo::Known::unusable);
        return std::nullopt;
      }
      return Drawn{std::move(*png), !passed_over && call_.settled(a)};
    }
    return std::nullopt;
  }

 private:
  // A table of the call and whether it is settled (see IconTexture).
  struct Table {
    DbcSlot slot;
    bool settled = true;
  };

  // A stored file of the archives, the first in search order that answers
  // and reads without error, as mpq_read_file finds it; `settled` false
  // when an archive before it is left out or did not answer its read.
  std::optional<std::string> read_file(std::string_view name, bool& settled) {
    const std::vector<SharedMpqArchive>& archives = call_.archives();
    for (std::size_t a = 0; a < archives.size(); ++a) {
      const std::optional<std::uint32_t> block = mpq_find_block(*archives[a], name);
      if (!block) continue;
      std::optional<ClientArchiveShelf::Stored> stored =
          call_.read_stored(archives[a], {.block = *block, .name = std::string(name)});
      if (!stored) settled = false;
      if (!stored || !*stored || !**stored) continue;
      auto bytes = mpq_unpack_stored(*archives[a], *block, name, std::move(***stored));
      if (!bytes) continue;
      settled = settled && call_.settled(a);
      return std::move(*bytes);
    }
    return std::nullopt;
  }

  const std::string* table(Table& table, std::string_view name, bool& settled) {
    const std::string* bytes =
        load_dbc_cached(table.slot, [&](std::string_view file) { return read_file(file, table.settled); }, name);
    settled = settled && table.settled;
    return bytes;
  }

  std::optional<std::string> spell_icon_text(std::uint32_t icon_id, bool& settled) {
    const std::string* icons = table(spell_icons_, kSpellIcon, settled);
    if (!icons) return std::nullopt;
    auto text = dbc_lookup_string(*icons, icon_id, kSpellIconColumn);
    return text ? *text : std::nullopt;
  }

  std::optional<std::string> lookup_icon_text(const IconRequest& request, bool& settled) {
    if (request.kind == "spell") return spell_icon_text(request.id, settled);
    if (request.kind == "item") {
      const std::string* items = table(item_display_, kItemDisplayInfo, settled);
      if (!items) return std::nullopt;
      auto text = dbc_lookup_string(*items, request.id, kItemIconColumn);
      return text ? *text : std::nullopt;
    }
    const std::string* spells = table(spells_, kSpell, settled);
    if (!spells) return std::nullopt;
    auto icon_id = spell_icon_id(*spells, request.id);
    if (!icon_id || !icon_id->has_value()) return std::nullopt;
    return spell_icon_text(**icon_id, settled);  // icon id 0 is looked up like any other
  }

  SystemClock system_clock_;  // the clock when the context has none
  Clock& clock_;
  ClientArchiveShelf::Call call_;
  Table item_display_;
  Table spells_;
  Table spell_icons_;
};

}  // namespace

void let_go_of_icon_archives() { client_archive_shelf().let_go(); }

std::optional<std::chrono::steady_clock::time_point> let_go_of_idle_icon_archives(Clock& clock) {
  return client_archive_shelf().let_go_if_idle(clock.steady_now());
}

void wait_for_kept_icon_archives() { client_archive_shelf().wait_until_kept(); }

ClientArchiveShelf::Opener set_icon_archive_opener(ClientArchiveShelf::Opener opener) {
  return client_archive_shelf().set_opener(std::move(opener));
}

ClientArchiveShelf::Reads set_icon_archive_reads(ClientArchiveShelf::Reads reads) {
  return client_archive_shelf().set_reads(std::move(reads));
}

Result<std::vector<IconRequest>> read_icon_requests(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<IconRequest> requests;
  requests.reserve(value.size());
  for (const Json& element : value) {
    const Record record = TRY(Record::open(element, "IconRequest", {"kind", "id"}));
    IconRequest request;
    request.kind = TRY(record.required<std::string>("kind"));
    request.id = TRY(record.required<std::uint32_t>("id"));
    requests.push_back(std::move(request));
  }
  return requests;
}

fs::path icon_cache_dir(const fs::path& local_data_dir, std::string_view client_folder) {
  return local_data_dir / "icon-cache" / sha256_hex(utf8_lossy(client_folder)).substr(0, 16);
}

std::optional<std::string> icon_texture_path(std::string_view icon_text) {
  std::string_view name = icon_text.substr(icon_text.find_last_of("\\/") + 1);  // npos + 1 == 0: the whole text
  while (name.ends_with(".blp")) name.remove_suffix(4);
  while (name.ends_with(".BLP")) name.remove_suffix(4);
  const bool allowed = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ' ';
  });
  if (name.empty() || name.size() > kMaxIconNameBytes || !allowed) return std::nullopt;
  return "Interface\\Icons\\" + std::string(name) + ".blp";
}

Result<Json> store_icons(const Context& ctx, const std::vector<IconRequest>& requests,
                         const ClientArchiveShelf::RunBlocking& run_blocking) {
  const Result<std::string> client_folder = verified_client_folder(ctx);
  const fs::path local_data = TRY(app_local_data_dir(ctx));
  const std::size_t answered = std::min(requests.size(), kMaxIconsPerCall);
  if (!client_folder) {
    Json answer = Json::array();
    for (std::size_t i = 0; i < answered; ++i) answer.push_back(nullptr);
    return answer;
  }

  // Cached icons first, several side by side; then the texture names of the
  // rest, one request after another; then each texture missing from the
  // cache is rendered once for all the requests that name it, cached and made
  // a data URL, several textures side by side.
  const fs::path cache_dir = icon_cache_dir(local_data, *client_folder);
  auto urls = map_in_parallel(answered, icons_at_once(), [&](std::size_t i) -> std::optional<std::string> {
    if (!is_icon_kind(requests[i].kind) || requests[i].id == 0) return std::nullopt;
    auto cached = read_icon_cache_file(cache_dir / cache_file_name(requests[i]));
    if (!cached) return std::nullopt;
    return png_data_url(*cached);
  });
  IconSource source{ctx, fs::path(*client_folder), run_blocking};
  // Texture names that differ only in letter case (or separator) name the
  // same archive entries, so they are one texture here.
  struct Texture {
    std::string path;
    std::string key;  // the path in upper case, as the archives compare names
    std::vector<std::size_t> requests;
    std::vector<bool> looked_up_settled;  // for each of the requests
  };
  std::vector<Texture> textures;
  for (std::size_t i = 0; i < answered; ++i) {
    const IconRequest& request = requests[i];
    if (urls[i] || !is_icon_kind(request.kind) || request.id == 0) continue;
    std::optional<IconSource::IconTexture> texture = source.texture_path(request);
    if (!texture) continue;
    std::string key = archive_name_key(texture->path);
    auto known = std::ranges::find(textures, key, &Texture::key);
    if (known == textures.end()) known = textures.insert(known, Texture{std::move(texture->path), std::move(key), {}, {}});
    known->requests.push_back(i);
    known->looked_up_settled.push_back(texture->settled);
  }
  // The textures in runs, at least as many as are rendered at once while
  // there are textures enough, each of at most one texture's worth of stored
  // bytes: each run's entries are read ahead in one piece of work, then its
  // textures rendered one after another on one thread.
  struct Run {
    std::vector<std::size_t> textures;
    std::vector<std::pair<std::string, IconSource::TextureEntry>> entries;
    std::uint64_t bytes = 0;
  };
  std::vector<Run> runs;
  const std::size_t per_run = std::max<std::size_t>(1, textures.size() / icons_at_once());
  for (std::size_t t = 0; t < textures.size(); ++t) {
    const std::vector<IconSource::TextureEntry> entries = source.texture_entries(textures[t].path);
    std::uint64_t bytes = 0;
    for (const IconSource::TextureEntry& entry : entries) bytes += entry.stored_bytes;
    if (runs.empty() || runs.back().textures.size() >= per_run || runs.back().bytes + bytes > kMaxIconTextureBytes)
      runs.emplace_back();
    runs.back().textures.push_back(t);
    for (const IconSource::TextureEntry& entry : entries) runs.back().entries.emplace_back(textures[t].path, entry);
    runs.back().bytes += bytes;
  }
  // An icon is cached only once it is settled: its tables and its texture
  // came from archives before which none is left out or holds the file and
  // did not answer its read. Otherwise it is answered, not kept: the cache is
  // never refreshed, and a patch's icon would give way to the base one for good.
  std::once_flag cache_dir_made;
  auto render = [&](std::size_t t, IconSource::ReadAhead& read) {
    std::optional<IconSource::Drawn> drawn = source.render(textures[t].path, read);
    if (!drawn) return std::optional<std::string>();
    for (std::size_t k = 0; k < textures[t].requests.size(); ++k) {
      if (!drawn->settled || !textures[t].looked_up_settled[k]) continue;
      std::call_once(cache_dir_made, [&] {
        std::error_code ignored;
        fs::create_directories(cache_dir, ignored);
      });
      // A failed write only costs the next call a render.
      (void)write_icon_cache_file(cache_dir / cache_file_name(requests[textures[t].requests[k]]), drawn->png);
    }
    return std::optional<std::string>(png_data_url(drawn->png));
  };
  const auto rendered_runs = map_in_parallel(runs.size(), icons_at_once(), [&](std::size_t r) {
    IconSource::ReadAhead read = source.read_ahead(runs[r].entries);
    std::vector<std::optional<std::string>> pngs;
    for (std::size_t t : runs[r].textures) pngs.push_back(render(t, read));
    return pngs;
  });
  std::vector<std::optional<std::string>> rendered(textures.size());
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t k = 0; k < runs[r].textures.size(); ++k) rendered[runs[r].textures[k]] = rendered_runs[r][k];
  for (std::size_t t = 0; t < textures.size(); ++t) {
    const std::vector<std::size_t>& named = textures[t].requests;
    for (std::size_t k = 0; k + 1 < named.size(); ++k) urls[named[k]] = rendered[t];
    urls[named.back()] = std::move(rendered[t]);
  }

  Json answer = Json::array();
  for (std::optional<std::string>& url : urls) answer.push_back(url ? Json(std::move(*url)) : Json(nullptr));
  return answer;
}

}  // namespace orvane
