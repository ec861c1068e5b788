/*
 * Builds the index of every country and place name and draws the ones that fit each frame. On the
 * first draw the index is built on a global queue, and built() stores it on the main queue and
 * asks the waiting views to redraw. Each draw takes the grid level for the camera's zoom, gathers
 * the entries of the visible cells, sorts them back into rank order and puts each in the first of
 * its positions whose padded rectangle crosses none already taken. Text images are cached in an
 * LRU map capped at kMaxTexts, and each draw may make only kTextsPerFrame new ones.
 */
#include "platform/maps/BaseMapLabels.h"

#include <pango/pangocairo.h>
#include <unicode/region.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Gazetteer.h"
#include "platform/ui/Locale.h"

namespace platform {

namespace {

// Grid levels 0..kLevels-1 (2^L cells a side), each cell keeping its kPerCell first names.
constexpr int kLevels = 15;
// Kept per kind, so a cell can hold 4 countries and 4 places at each level.
constexpr std::size_t kPerCell = 4;
// Upper bound on names placed in one draw.
constexpr std::size_t kMaxLabels = 80;
constexpr std::size_t kMaxTexts = 1024;
// Label images made per frame; the rest wait for the next frame, so a jump to a new place
// does not stall one frame on text layout.
constexpr int kTextsPerFrame = 6;
// The halo stroke is 2 * kHalo wide and centred on the glyph outline, so it reaches kHalo outside
// it; text images are padded by kHalo on each side to hold it.
constexpr double kHalo = 2;
constexpr double kGap = 2;  // between two names
constexpr double kDot = 2.5;

// Cities this large, and capitals, claim room before the country names.
constexpr std::int64_t kLargeCity = 1'000'000;

// The zoom from which a place is named, by its population.
float placeMinZoom(std::int64_t population) {
  // For example, a population of 300,000 is named from zoom 6.
  if (population >= 5'000'000) return 3;
  if (population >= 1'000'000) return 4;
  if (population >= 250'000) return 6;
  if (population >= 50'000) return 8;
  if (population >= 10'000) return 10;
  return 12;
}

// The English name's replacement in `language`, by ISO 3166 numeric code.
std::string countryName(const BaseMapCountry& country, const std::string& language) {
  // 0 marks a country without a code, which keeps its English name.
  if (country.numericCode == 0) return country.name;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Region* region = icu::Region::getInstance(country.numericCode, status);
  // Codes ICU does not know, or knows as something other than a territory, keep the English name.
  if (U_FAILURE(status) || !region || region->getType() != URGN_TERRITORY) return country.name;
  auto name = Locale::displayNameForCountry(region->getRegionCode(), language);
  // A missing or empty translation also falls back to the English name.
  return name && !name->empty() ? *name : country.name;
}

}  // namespace

// Every name that can be shown, in the order they claim room: capitals and cities of a
// million or more (a map reader looks for them first) by population, then countries by area,
// then the other places by population; and per grid level the first names of each cell,
// countries and places apart so neither kind crowds the other out of a cell.
struct BaseMapLabels::Index {
  struct Entry {
    std::string text;
    Point world;
    // Shown while minZoom <= zoom < maxZoom; places use 99, so they never hide when zoomed in, and
    // countries use 8.
    float minZoom = 0, maxZoom = 99;
    bool country = false;
    double fontSize = 11;
  };
  std::vector<Entry> entries;
  // Each level's pairs are sorted by cell and then by entry index, so draw finds a cell with
  // lower_bound and reads its entries in rank order.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> cells;  // (cell, entry), sorted

  static std::shared_ptr<const Index> build() {
    auto index = std::make_shared<Index>();
    std::string language = Locale::firstPreferredLanguage();
    std::vector<const Place*> places;
    for (const auto& p : Gazetteer::shared().places()) places.push_back(&p);
    // Stable, so places with equal population keep the gazetteer's order.
    std::stable_sort(places.begin(), places.end(),
                     [](auto* a, auto* b) { return a->population > b->population; });
    auto addPlace = [&](const Place* p) {
      double size = p->population >= kLargeCity ? 13 : p->population >= 100'000 ? 12 : 11;
      index->entries.push_back({p->name, worldPoint(p->coordinate), placeMinZoom(p->population),
                                99, false, size});
    };
    // Also stable, so both parts stay sorted by population.
    auto smaller = std::stable_partition(places.begin(), places.end(), [](auto* p) {
      return p->population >= kLargeCity || p->capital;
    });
    std::for_each(places.begin(), smaller, addPlace);
    // Without base map data the index holds places only.
    if (auto data = BaseMapData::shared()) {
      std::vector<const BaseMapCountry*> countries;
      for (const auto& c : data->countries()) countries.push_back(&c);
      std::stable_sort(countries.begin(), countries.end(),
                       [](auto* a, auto* b) { return a->area > b->area; });
      for (const auto* c : countries) {
        // Named once the country spans about 30 points.
        float minZoom = static_cast<float>(std::log2(30 / std::sqrt(std::max(c->area, 1e-9))));
        index->entries.push_back(
            {countryName(*c, language), c->labelPoint, std::max(minZoom, 1.0f), 8, true, 11});
      }
    }
    std::for_each(smaller, places.end(), addPlace);

    index->cells.resize(kLevels);
    for (int level = 0; level < kLevels; ++level) {
      double cell = kWorldSize / std::ldexp(1.0, level);
      std::uint64_t side = std::uint64_t{1} << level;
      std::unordered_map<std::uint64_t, std::size_t> counts;  // by cell and kind
      auto& list = index->cells[level];
      for (std::uint32_t i = 0; i < index->entries.size(); ++i) {
        const Entry& e = index->entries[i];
        // Level L serves zooms L - 1 to L.
        if (e.minZoom > level || e.maxZoom < level - 1) continue;
        // Clamped into the grid, so a point on the world's far edge or just outside it lands in
        // the border cell.
        auto cx = std::min<std::uint64_t>(side - 1, std::uint64_t(std::max(0.0, e.world.x / cell)));
        auto cy = std::min<std::uint64_t>(side - 1, std::uint64_t(std::max(0.0, e.world.y / cell)));
        std::uint64_t key = cy * side + cx;
        // Entries are visited in rank order, so each cell keeps the first kPerCell of each kind;
        // the key 2 * cell + kind keeps the two counts apart.
        if (counts[2 * key + e.country]++ < kPerCell) list.emplace_back(key, i);
      }
      std::sort(list.begin(), list.end());
    }
    return index;
  }
};

BaseMapLabels::BaseMapLabels(IndexBuilder build) : build_(std::move(build)) {}

BaseMapLabels& BaseMapLabels::shared() {
  // Never deleted, so the pointer captured by the background build stays valid.
  static BaseMapLabels* labels = new BaseMapLabels([] { return Index::build(); });
  return *labels;
}

void BaseMapLabels::built(std::shared_ptr<const Index> index) {
  index_ = std::move(index);
  state_ = index_ ? State::Ready : State::Failed;
  // The list is taken out before notifying, so the loop walks a list that no notified view can
  // change.
  auto requesters = std::move(requesters_);
  requesters_.clear();
  for (const auto& weak : requesters) {
    if (auto view = weak.lock()) view->setNeedsDisplay();
  }
}

const Image* BaseMapLabels::textImage(const std::string& text, double size, bool bold,
                                      const BaseMapPalette& palette, double scale, int& budget) {
  // Palette and scale are part of the key, so a new palette or screen scale gets its own image.
  std::string key = text + '\x1f' + std::to_string(size) + (bold ? "b" : "") + palette.key() +
                    '@' + std::to_string(scale);
  if (auto it = texts_.find(key); it != texts_.end()) {
    // A hit moves to the front of the use list; splice keeps the iterator stored in texts_ valid.
    textUses_.splice(textUses_.begin(), textUses_, it->second.use);
    return it->second.image.get();
  }
  // The budget is shared across one draw call; once it is spent, a cache miss returns null.
  if (budget <= 0) return nullptr;
  --budget;

  // A 1x1 surface only to give Pango a context to measure the text in.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* measure = cairo_create(scratch);
  PangoLayout* layout = pango_cairo_create_layout(measure);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family_static(font, "Sans");
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Bytes that are not valid UTF-8 are replaced rather than handed to Pango.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  auto image = Image::create({logical.width + 2 * kHalo, logical.height + 2 * kHalo}, scale);
  if (image) {
    cairo_t* cr = cairo_create(image->surface());
    cairo_scale(cr, scale, scale);
    // Shifts the layout so its logical box starts kHalo in from the image's corner.
    cairo_move_to(cr, kHalo - logical.x, kHalo - logical.y);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_layout_path(cr, layout);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 2 * kHalo);
    const Color& h = palette.halo;
    cairo_set_source_rgba(cr, h.r, h.g, h.b, h.a);
    // The outline is stroked in the halo colour, and the kept path is then filled in the text
    // colour over it.
    cairo_stroke_preserve(cr);
    const Color& t = palette.text;
    cairo_set_source_rgba(cr, t.r, t.g, t.b, t.a);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image->surface());
  }
  g_object_unref(layout);
  cairo_destroy(measure);
  cairo_surface_destroy(scratch);

  textUses_.push_front(key);
  auto& slot = texts_[key];
  slot = Text{std::move(image), textUses_.begin()};
  // Evicts from the back, the longest-unused end; at 1025 entries the oldest one goes.
  while (texts_.size() > kMaxTexts) {
    texts_.erase(textUses_.back());
    textUses_.pop_back();
  }
  return slot.image.get();
}

bool BaseMapLabels::draw(cairo_t* cr, const Projection& projection, const BaseMapPalette& palette,
                         double screenScale, const std::weak_ptr<View>& requester,
                         std::vector<BaseMapLabel>& placed) {
  placed.clear();
  if (!palette.labels) return true;
  auto incomplete = [&] {
    bool known = std::any_of(requesters_.begin(), requesters_.end(), [&](const auto& w) {
      // Two weak pointers match when neither orders before the other, that is, when they share an
      // owner, so each view is listed once.
      return !w.owner_before(requester) && !requester.owner_before(w);
    });
    if (!known) requesters_.push_back(requester);
    return false;
  };
  if (state_ == State::Idle) {
    // Only the first draw starts a build; while it runs, draws register their requester and return
    // false.
    state_ = State::Building;
    GlobalQueue::defaultPriority().async([this] {
      std::shared_ptr<const Index> index;
      std::string failure = "no index";
      try {
        // An exception or a null result leads to State::Failed once built() runs.
        index = build_();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "an unknown error";
      }
      if (!index) log("Base map: the names could not be gathered (%@); the map shows none", failure);
      MainQueue::post([this, index = std::move(index)]() mutable { built(std::move(index)); });
    });
  }
  if (state_ == State::Failed) return true;
  if (state_ != State::Ready) return incomplete();

  const Index& index = *index_;
  double zoom = projection.camera().zoom;
  // Zoom 4.5 uses level 5; any zoom of 13 or more uses level 14.
  int level = std::clamp(static_cast<int>(std::floor(zoom)) + 1, 0, kLevels - 1);
  double cell = kWorldSize / std::ldexp(1.0, level);
  long side = 1L << level;
  Size size = projection.viewSize();
  Rect seen = visibleWorldRect(projection);
  double minX = seen.minX(), maxX = seen.maxX(), minY = seen.minY(), maxY = seen.maxY();
  long cx0 = long(std::floor(minX / cell)), cx1 = long(std::floor(maxX / cell));
  // The x range may run past the world's edge because the world repeats horizontally; at most side
  // columns are visited, so no cell is read twice.
  cx1 = std::min(cx1, cx0 + side - 1);
  // No wrap vertically, so rows are clamped to the grid.
  long cy0 = std::max(0L, long(std::floor(minY / cell)));
  long cy1 = std::min(side - 1, long(std::floor(maxY / cell)));

  std::vector<std::uint32_t> candidates;
  const auto& cells = index.cells[level];
  for (long cy = cy0; cy <= cy1; ++cy) {
    for (long cx = cx0; cx <= cx1; ++cx) {
      // Wraps columns into the grid: with side 4, column -1 reads column 3.
      std::uint64_t key = std::uint64_t(cy) * side + std::uint64_t(((cx % side) + side) % side);
      auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, std::uint32_t{0}));
      for (; it != cells.end() && it->first == key; ++it) candidates.push_back(it->second);
    }
  }
  // Entries were appended in rank order, so sorting by index restores rank across cells.
  std::sort(candidates.begin(), candidates.end());

  double scale = std::clamp(screenScale, 1.0, 4.0);
  Point target = projection.targetWorldPoint();
  int budget = kTextsPerFrame;
  bool complete = true;
  std::vector<Rect> taken;
  for (std::uint32_t i : candidates) {
    if (placed.size() >= kMaxLabels) break;
    const Index::Entry& e = index.entries[i];
    // A level serves two zooms, so each entry's own range is checked again here.
    if (zoom < e.minZoom || zoom >= e.maxZoom) continue;
    double dx = e.world.x - target.x;
    // Brings dx into [-W/2, W/2) for world width W, so a name is drawn at the copy nearest the
    // target: a dx of 0.9W becomes -0.1W.
    dx -= kWorldSize * std::floor((dx + kWorldSize / 2) / kWorldSize);
    Point p = projection.worldToScreen(target.x + dx, e.world.y);
    // Anchors off screen are skipped before any image is made, so they spend no budget.
    if (p.x < 0 || p.y < 0 || p.x > size.width || p.y > size.height) continue;
    const Image* image = textImage(e.text, e.fontSize, e.country, palette, scale, budget);
    if (!image) {
      // Out of images for this frame: names of lower rank must not take the room first; the
      // rest follow on the next turn.
      complete = false;
      MainQueue::post([requester] {
        if (auto view = requester.lock()) view->setNeedsDisplay();
      });
      // Stopping here keeps lower-ranked names from taking room first; the posted redraw places
      // the rest.
      break;
    }
    Size ts = image->size();
    // Pads by kGap / 2 on each side, so two rooms that do not intersect keep their frames at least
    // kGap apart.
    auto roomFor = [](const Rect& frame) {
      return Rect(frame.x() - kGap / 2, frame.y() - kGap / 2, frame.width() + kGap,
                  frame.height() + kGap);
    };
    auto isFree = [&](const Rect& room) {
      return std::none_of(taken.begin(), taken.end(), [&](const Rect& r) { return r.intersects(room); });
    };
    Rect text, frame;
    bool fits = false;
    if (e.country) {
      // A country's name moves off the cities named before it: to just above or below its
      // label point.
      for (double shift : {0.0, -(ts.height + kGap), ts.height + kGap}) {
        text = Rect(p.x - ts.width / 2, p.y - ts.height / 2 + shift, ts.width, ts.height);
        frame = text;
        if ((fits = isFree(roomFor(frame)))) break;
      }
    } else {
      // A place's name sits above its dot, else to its right, left or below, as a map reader
      // would look for it; the frame holds the dot too.
      double side = kDot + 1;
      // The kHalo offsets pull the image's padding over the dot's side, so the visible glyphs sit
      // next to the dot.
      Point corners[] = {{p.x - ts.width / 2, p.y - kDot - ts.height + kHalo},
                         {p.x + side - kHalo, p.y - ts.height / 2},
                         {p.x - side - ts.width + kHalo, p.y - ts.height / 2},
                         {p.x - ts.width / 2, p.y + kDot - kHalo}};
      for (Point corner : corners) {
        text = Rect(corner.x, corner.y, ts.width, ts.height);
        // The frame is the union of the text and the dot's square.
        double x0 = std::min(text.minX(), p.x - kDot), x1 = std::max(text.maxX(), p.x + kDot);
        double y0 = std::min(text.minY(), p.y - kDot), y1 = std::max(text.maxY(), p.y + kDot);
        frame = Rect(x0, y0, x1 - x0, y1 - y0);
        if ((fits = isFree(roomFor(frame)))) break;
      }
    }
    // A name with no free position is dropped for this frame, and the next candidate is tried.
    if (!fits) continue;
    taken.push_back(roomFor(frame));
    if (!e.country) {
      // A halo-coloured disc of radius kDot + 1, then the text-coloured dot of radius kDot on top.
      cairo_arc(cr, p.x, p.y, kDot + 1, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, palette.halo.r, palette.halo.g, palette.halo.b, palette.halo.a);
      cairo_fill(cr);
      cairo_arc(cr, p.x, p.y, kDot, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, palette.text.r, palette.text.g, palette.text.b, palette.text.a);
      cairo_fill(cr);
    }
    image->draw(cr, text);
    placed.push_back({e.text, frame});
  }
  // False only when the image budget ran out.
  return complete;
}

}  // namespace platform
