/*
 * Keeps native map views placed under a web page at the rectangles of page elements, and decides
 * whether a touch goes to the page or to a map. The page's elements arrive as a table of JSON
 * records keyed by element id, each with its size stored as rectangle text. Whole-table
 * replacements run on the layer's operation queue and install in request order. Attaching,
 * detaching, resizing and placing are posted to the main queue. All table access holds
 * lockObject_. A touch first goes to views above the web view. Otherwise the element tree is
 * searched from "root" for the topmost element under the point, and a clickable map whose element
 * is that one takes the touch.
 */
#include "plugins/maps/page/MyPluginLayer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"
#include "plugins/maps/page/CGDOMRect.h"
#include "plugins/maps/page/PluginViewController.h"

using nlohmann::json;
using platform::Point;
using platform::Rect;
using platform::View;

namespace {

// The touch search goes no deeper than this many elements; a page nests far less.
constexpr std::size_t kMaxSearchDepth = 256;
// Memo value for an element searched without a hit; findClickedDom turns it back into no result.
constexpr const char* kNoHit = "(null)";

// Absent keys and non-number values, including text such as "5", read as 0.
double numberOrZero(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// The rectangle of an incoming "size" object {"left", "top", "width", "height"}; a size
// that is no object or holds a number that is not finite is the zero rectangle.
Rect incomingSize(const json& record) {
  // Missing edges read as 0 through numberOrZero, so {"left":5,"width":"x"} gives the rectangle
  // (5, 0, 0, 0).
  auto size = record.find("size");
  if (size == record.end() || !size->is_object()) return Rect();
  Rect r(numberOrZero(*size, "left"), numberOrZero(*size, "top"), numberOrZero(*size, "width"),
         numberOrZero(*size, "height"));
  for (double v : {r.x(), r.y(), r.width(), r.height()}) {
    if (!std::isfinite(v)) return Rect();
  }
  return r;
}

// A record's stored size; the zero rectangle when it has none.
Rect storedSize(const json& record) {
  auto size = record.find("size");
  if (size == record.end() || !size->is_string()) return Rect();
  // The stored form is the text written by stringFromRect in replaceTable and updateElementSizes.
  return platform::rectFromString(size->get_ref<const std::string&>());
}

// Returns a reference into the record, or into a static empty string, so it stays valid while the
// record lives.
const std::string& textOf(const json& record, const char* key) {
  static const std::string empty;
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

// A missing or non-object entry reads as a shared empty object, so callers can look up keys
// without checks.
const json& objectOf(const json& record, const char* key) {
  static const json empty = json::object();
  auto it = record.find(key);
  return it != record.end() && it->is_object() ? *it : empty;
}

// Only a real JSON true counts; "true" as text or 1 is false.
bool flagOf(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// An element's stacking order from zIndex.z; anything missing or non-numeric is 0.
int32_t zOf(const json& record) {
  const json& zIndex = objectOf(record, "zIndex");
  auto it = zIndex.find("z");
  if (it == zIndex.end() || !it->is_number()) return 0;
  // Integers are narrowed to 32 bits by a plain cast.
  if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
  double z = it->get<double>();
  // The range test keeps the double-to-int64 conversion defined; 3.7 gives 3, infinity and NaN
  // give 0.
  return std::isfinite(z) && std::fabs(z) < 9.2e18 ? static_cast<int32_t>(static_cast<int64_t>(z))
                                                   : 0;
}

bool inheritsZ(const json& record) {
  return flagOf(objectOf(record, "zIndex"), "isInherit");
}

// Only these two overflow values crop children; "visible", "auto" and empty text do not.
bool clips(const std::string& overflow) {
  return overflow == "hidden" || overflow == "scroll";
}

// Clearing each record first means any holder of a shared record, such as recordForElement's
// caller, sees an empty object rather than stale data.
void emptyRecords(HTMLNodeTable& table) {
  for (auto& [id, record] : table) {
    if (record) record->clear();
  }
  table.clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation

MyPluginLayer::MyPluginLayer(Rect frame)
    : View(frame), executeQueue_(std::make_shared<platform::OperationQueue>()) {}

// May run on the operation queue's own thread when a queued replacement held the last reference.
MyPluginLayer::~MyPluginLayer() {
  // The queue's destructor waits for its threads; a table replacement that let go of the
  // layer last must not wait for itself.
  if (!platform::MainQueue::isMainThread()) {
    // Hands the queue to a block on the main queue, so its destructor and its wait for worker
    // threads run there rather than on this thread.
    platform::MainQueue::post([queue = std::move(executeQueue_)] {});
  }
}

std::shared_ptr<MyPluginLayer> MyPluginLayer::initWithWebView(
    const std::shared_ptr<View>& webView) {
  // The layer takes the web view's frame and then becomes its parent in place of the old
  // superview.
  auto layer = std::make_shared<MyPluginLayer>(webView->frame());
  layer->setOpaque(false);
  layer->webView_ = webView;
  webView->removeFromSuperview();
  // Bouncing is turned off on the page's scroll view, or on any scroll subviews when it exposes
  // none.
  if (auto scroll = webView->scrollView()) {
    scroll->setBounces(false);
  } else {
    for (const auto& sub : webView->subviews()) {
      if (auto subScroll = std::dynamic_pointer_cast<platform::ScrollView>(sub)) {
        subScroll->setBounces(false);
      }
    }
  }
  layer->pluginScrollView_ = MyPluginScrollView::create(webView->frame());
  layer->pluginScrollView_->setAutoresizingMask(platform::AutoresizingFlexibleSize);
  if (auto scroll = webView->scrollView()) {
    // The layer becomes the page scroll's delegate so the scroll callbacks below keep the plugin
    // scroll view aligned.
    scroll->setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(layer));
    layer->pluginScrollView_->setContentSize(scroll->contentSize());
  }
  // Added before the web view, so the maps lie beneath the page.
  layer->addSubview(layer->pluginScrollView_);
  layer->addSubview(webView);
  return layer;
}

// ---------------------------------------------------------------------------------------
// The element table

void MyPluginLayer::putHTMLElements(const json& elements) {
  // Replacements install in the order they were asked for, whichever thread runs first.
  uint64_t sequence = ++nextTable_;
  // Only a weak reference goes to the queue, so a pending replacement does not keep a removed
  // layer alive.
  std::weak_ptr<MyPluginLayer> weak = std::static_pointer_cast<MyPluginLayer>(shared_from_this());
  executeQueue_->addOperation([weak, elements, sequence] {
    if (auto self = weak.lock()) self->replaceTable(elements, sequence);
  });
}

void MyPluginLayer::replaceTable(const json& elements, uint64_t sequence) {
  // Sequence numbers are compared under the same lock that guards the table. If replacements 1 and
  // 2 run as 2 then 1, table 2 installs and 1 returns here.
  std::lock_guard lock(lockObject_);
  // A later table is in place, or the table was removed after this one was asked for.
  if (sequence <= installedTable_) return;
  // The table is held by the plugin scroll view; this is a reference to its pointer, so the
  // assignment below replaces it there.
  auto& table = pluginScrollView_->HTMLNodes();
  if (table) emptyRecords(*table);
  auto fresh = std::make_shared<HTMLNodeTable>();
  if (elements.is_object()) {
    for (const auto& [id, record] : elements.items()) {
      if (!record.is_object()) continue;
      // Each record is copied, and its size object is replaced by rectangle text; non-object
      // records are skipped.
      auto node = std::make_shared<json>(record);
      (*node)["size"] = platform::stringFromRect(incomingSize(record));
      fresh->emplace(id, std::move(node));
    }
  }
  table = std::move(fresh);
  installedTable_ = sequence;
  // A map whose element came with this table (one moved to a new element before the table
  // arrived) is placed now: nothing else would place it.
  std::weak_ptr<MyPluginLayer> weak = std::static_pointer_cast<MyPluginLayer>(shared_from_this());
  // Placing touches views, so it is posted to the main queue.
  platform::MainQueue::post([weak] {
    if (auto self = weak.lock()) self->placeMapsOfTable();
  });
}

void MyPluginLayer::placeMapsOfTable() {
  // Only maps whose element id has a record in the current table are placed.
  std::vector<std::shared_ptr<PluginViewController>> held;
  for (const auto& [id, controller] : pluginScrollView_->mapCtrls()) {
    auto divId = controller ? controller->divId() : std::nullopt;
    if (divId && recordForElement(*divId)) held.push_back(controller);
  }
  for (const auto& controller : held) updateViewPosition(controller);
}

void MyPluginLayer::clearHTMLElements() {
  std::lock_guard lock(lockObject_);
  // Keeps the table object but empties it; later calls still find a table, unlike
  // removeHTMLElements.
  if (auto& table = pluginScrollView_->HTMLNodes()) emptyRecords(*table);
}

void MyPluginLayer::removeHTMLElements() {
  std::lock_guard lock(lockObject_);
  auto& table = pluginScrollView_->HTMLNodes();
  if (table) emptyRecords(*table);
  // Without a table, updateElementSizes, putRecordIfAbsent and placement do nothing until a
  // replacement installs.
  table.reset();
  // Replacements asked for before the removal belong to the page that went: none of them
  // installs its table afterwards.
  installedTable_ = nextTable_.load();
}

// Sizes only: the rest of an existing record is kept. An id not yet in the table gets the incoming
// record as a new record.
void MyPluginLayer::updateElementSizes(const json& elements) {
  if (!elements.is_object()) return;
  std::lock_guard lock(lockObject_);
  auto& table = pluginScrollView_->HTMLNodes();
  if (!table) return;
  for (const auto& [id, incoming] : elements.items()) {
    if (!incoming.is_object()) continue;
    std::string size = platform::stringFromRect(incomingSize(incoming));
    // operator[] inserts an empty slot for an unknown id, which the next line fills.
    auto& node = (*table)[id];
    if (!node || !node->is_object()) node = std::make_shared<json>(incoming);
    (*node)["size"] = std::move(size);
  }
}

void MyPluginLayer::putRecordIfAbsent(const std::string& elementId, const json& record) {
  std::lock_guard lock(lockObject_);
  auto& table = pluginScrollView_->HTMLNodes();
  if (!table) return;
  auto& node = (*table)[elementId];
  // An existing record, even an emptied one, is left as it is.
  if (!node) node = std::make_shared<json>(record);
}

// Returns the shared record itself, so later emptying by emptyRecords shows through it.
HTMLNode MyPluginLayer::recordForElement(const std::string& elementId) {
  std::lock_guard lock(lockObject_);
  const auto& table = pluginScrollView_->HTMLNodes();
  if (!table) return nullptr;
  auto it = table->find(elementId);
  return it == table->end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------
// Attaching and placement

void MyPluginLayer::addPluginOverlay(const std::shared_ptr<PluginViewController>& controller) {
  // Attaching and detaching run on the main queue; the controller is held strongly until the block
  // runs.
  std::weak_ptr<MyPluginLayer> weak = std::static_pointer_cast<MyPluginLayer>(shared_from_this());
  platform::MainQueue::post([weak, controller] {
    if (auto self = weak.lock()) self->attach(controller);
  });
}

void MyPluginLayer::removePluginOverlay(const std::shared_ptr<PluginViewController>& controller) {
  std::weak_ptr<MyPluginLayer> weak = std::static_pointer_cast<MyPluginLayer>(shared_from_this());
  platform::MainQueue::post([weak, controller] {
    if (auto self = weak.lock()) self->detach(controller);
  });
}

void MyPluginLayer::attach(const std::shared_ptr<PluginViewController>& controller) {
  // A controller without its view (a map taken out of the page) is not attached: reading
  // its view would make an empty one that takes the map's presses.
  if (!controller || !controller->isViewLoaded()) return;
  // Registered by overlay id; a controller with the same id replaces the earlier one.
  pluginScrollView_->mapCtrls()[controller->overlayId()] = controller;
  // The plugin scroll view lies directly below the web view.
  const auto& subs = subviews();
  auto indexOf = [&subs](const std::shared_ptr<View>& v) {
    return static_cast<std::size_t>(std::find(subs.begin(), subs.end(), v) - subs.begin());
  };
  std::size_t web = indexOf(webView_), plugin = indexOf(pluginScrollView_);
  // Moves the plugin scroll view directly under the web view. With subviews [plugin, X, web], web
  // is 2 and plugin 0, so indexes 0 and 1 swap, giving [X, plugin, web].
  if (web < subs.size() && web > 0 && plugin < subs.size() && plugin != web - 1) {
    exchangeSubview(plugin, web - 1);
  }
  // The page is made see-through so the maps under it show.
  webView_->setBackgroundColor(platform::Color::clear());
  if (auto page = std::dynamic_pointer_cast<platform::WebView>(webView_)) {
    page->setPageBackgroundColor(platform::Color::clear());
  }
  auto view = controller->view();
  // The tag carries the view depth, which attachView receives too.
  view->setTag(static_cast<long>(controller->viewDepth()));
  pluginScrollView_->attachView(view, controller->viewDepth());
  controller->setAttached(true);
  updateViewPosition(controller);
}

void MyPluginLayer::detach(const std::shared_ptr<PluginViewController>& controller) {
  if (!controller) return;
  // Marked unattached before anything else, so a placement still pending sees the controller as
  // not attached.
  controller->setAttached(false);
  pluginScrollView_->mapCtrls().erase(controller->overlayId());
  controller->willMoveToParentViewController(nullptr);
  auto view = controller->isViewLoaded() ? controller->view() : nullptr;
  if (view) view->removeFromSuperview();
  controller->removeFromParentViewController();
  // The view may be null when it was never loaded.
  pluginScrollView_->detachView(view);
}

void MyPluginLayer::resizeTask() {
  std::weak_ptr<MyPluginLayer> weak = std::static_pointer_cast<MyPluginLayer>(shared_from_this());
  platform::MainQueue::post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Ids are copied first, and each is looked up again, so a controller gone from the table is
    // skipped.
    std::vector<std::string> ids;
    for (const auto& [id, controller] : self->pluginScrollView_->mapCtrls()) ids.push_back(id);
    for (const auto& id : ids) {
      auto& table = self->pluginScrollView_->mapCtrls();
      auto it = table.find(id);
      if (it != table.end()) self->updateViewPosition(it->second);
    }
  });
}

Point MyPluginLayer::pluginContentOffset() const {
  // One formula for following and placement: the web view's offset at its zoom.
  auto scroll = webView_->scrollView();
  if (!scroll) return {};
  double zoom = scroll->zoomScale();
  Point offset = scroll->contentOffset();
  // The page's offset scaled by its zoom: offset (0, 15) at zoom 2 gives (0, 30). Without a scroll
  // view the offset is the origin.
  return {offset.x * zoom, offset.y * zoom};
}

void MyPluginLayer::followScroll() {
  // Called from each scroll callback so the maps move with the page.
  pluginScrollView_->setContentOffset(pluginContentOffset());
}

void MyPluginLayer::scrollViewDidScroll(platform::ScrollView& /*scrollView*/) {
  followScroll();
}

void MyPluginLayer::scrollViewDidEndDragging(platform::ScrollView& /*scrollView*/,
                                             bool /*willDecelerate*/) {
  followScroll();
}

void MyPluginLayer::scrollViewDidEndDecelerating(platform::ScrollView& /*scrollView*/) {
  followScroll();
}

void MyPluginLayer::updateViewPosition(const std::shared_ptr<PluginViewController>& controller) {
  if (!controller) return;
  auto scroll = webView_->scrollView();
  double zoom = scroll ? scroll->zoomScale() : 1;
  // The plugin scroll view is resized and scrolled before any single map is placed.
  pluginScrollView_->setFrame(webView_->frame());
  Point offset = pluginContentOffset();
  pluginScrollView_->setContentOffset(offset);

  auto divId = controller->divId();
  // A controller without its view is never placed (see attach).
  if (!divId || !controller->isViewLoaded()) return;
  std::string sizeText;
  {
    std::lock_guard lock(lockObject_);
    const auto& table = pluginScrollView_->HTMLNodes();
    if (!table) return;
    auto it = table->find(*divId);
    if (it == table->end() || !it->second) return;
    auto size = it->second->find("size");
    if (size == it->second->end() || !size->is_string()) return;
    sizeText = size->get<std::string>();
  }
  // A size stored as the text "null", or the zero rectangle, means the element has no size yet,
  // and the map keeps its frame.
  if (sizeText == "null") return;
  Rect r = platform::rectFromString(sizeText);
  if (r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0) return;

  // Element rectangle scaled by zoom and shifted by the offset: size (10, 20, 100, 50), zoom 2 and
  // offset (0, 30) give (20, 70, 200, 100).
  Rect placed(r.x() * zoom + offset.x, r.y() * zoom + offset.y, r.width() * zoom,
              r.height() * zoom);
  Rect webFrame = webView_->frame();
  auto view = controller->view();
  const std::string& id = controller->overlayId();
  auto* map = dynamic_cast<platform::MapView*>(view.get());
  // Views of this kind are attached only while their rectangle meets the visible window. Map views
  // count here only for "map_" ids and map types other than 2 and 4.
  bool followsSight = controller->isRenderedAtOnce() || id.starts_with("panorama_") ||
                      (map && id.starts_with("map_") && map->mapType() != 2 && map->mapType() != 4);
  if (!view->isHidden() && followsSight) {
    bool visible =
        placed.y() + placed.height() >= offset.y && placed.x() + placed.width() >= offset.x &&
        placed.y() < offset.y + webFrame.height() && placed.x() < offset.x + webFrame.width();
    if (visible) {
      view->setTag(static_cast<long>(controller->viewDepth()));
      pluginScrollView_->attachView(view, controller->viewDepth());
    } else {
      view->removeFromSuperview();
    }
  }
  // A rendered view already at its place is left alone.
  if (controller->isRenderedAtOnce() && view->frame() == placed) return;
  if (controller->attached()) {
    view->setFrame(placed);
    controller->setIsRenderedAtOnce(true);
  } else {
    Rect current = view->frame();
    // An unattached controller's view is moved above the top edge (y = -height), keeping its size.
    view->setFrame(Rect(0, -current.height(), current.width(), current.height()));
  }
}

// ---------------------------------------------------------------------------------------
// Touch routing

std::shared_ptr<View> MyPluginLayer::hitTest(Point p) {
  Rect webFrame = webView_->frame();
  // The touch in the web view's coordinates, which the stored element rectangles use.
  Point c{p.x - webFrame.x(), p.y - webFrame.y()};
  // Memo results belong to one touch, since the table may change between touches.
  emptySearchMemo();

  auto subs = subviews();  // a hit test may change the tree
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    const auto& sub = *it;
    // Views above the web view answer first; the plugin scroll view is skipped because maps are
    // chosen by the element search.
    if (sub == pluginScrollView_ || sub->isHidden() || !sub->isUserInteractionEnabled()) continue;
    Point inSub{p.x - sub->frame().x() + sub->bounds().x(),
                p.y - sub->frame().y() + sub->bounds().y()};
    auto answer = sub->hitTest(inSub);
    if (!answer) continue;
    // The web view's own answer is set aside: the search below decides between the page and a map.
    if (sub == webView_) break;
    return answer;
  }

  auto& controllers = pluginScrollView_->mapCtrls();
  if (controllers.empty()) return webView_->hitTest(c);

  // The visible window in pixels: page offset and web view size times the screen scale.
  double scale = platform::Screen::main().scale();
  Point pageOffset = webView_->scrollView() ? webView_->scrollView()->contentOffset() : Point{};
  double ox = pageOffset.x * scale, oy = pageOffset.y * scale;
  double vw = webFrame.width() * scale, vh = webFrame.height() * scale;

  std::shared_ptr<PluginViewController> taker;
  {
    std::lock_guard lock(lockObject_);
    auto clicked = findClickedDom("root", c, false, std::nullopt);
    const auto& table = pluginScrollView_->HTMLNodes();
    for (const auto& [id, controller] : controllers) {
      auto divId = controller->divId();
      if (!divId || !controller->clickable()) continue;
      Rect r;
      if (table) {
        auto record = table->find(*divId);
        if (record != table->end() && record->second) r = storedSize(*record->second);
      }
      auto view = controller->isViewLoaded() ? controller->view() : nullptr;
      // Maps whose element lies wholly outside that window, or whose view is missing or hidden,
      // cannot take the touch.
      if (r.y() + r.height() < 0 || r.x() + r.width() < 0 || r.y() > oy + vh || r.x() > ox + vw ||
          !view || view->isHidden()) {
        continue;
      }
      // A map takes the touch only when its element contains the point and is the topmost element
      // the search found there.
      if (r.contains(c) && clicked == *divId) {
        taker = controller;
        break;
      }
    }
  }
  if (taker) {
    // The map's answer decides, even when it is none. The point is the one in the view's
    // own coordinates, so a scrolled page's map still takes its presses.
    auto view = taker->view();
    return view->hitTest(view->convertPointFrom(p, this));
  }
  return webView_->hitTest(c);
}

std::optional<std::string> MyPluginLayer::findClickedDom(
    const std::string& elementId, Point point, bool isMapChild,
    const std::optional<OverflowCSS>& overflow) {
  std::vector<const std::string*> path;
  return findClickedDom(elementId, point, isMapChild, overflow, path);
}

// Returns the id of the topmost element under c within e's subtree, e itself when it contains c,
// or nothing. m means an ancestor is a map and k is the crop inherited from ancestors.
std::optional<std::string> MyPluginLayer::findClickedDom(const std::string& e, Point c, bool m,
                                                         const std::optional<OverflowCSS>& k,
                                                         std::vector<const std::string*>& path) {
  // Results are memoised per element id until the next hitTest empties the memo.
  if (auto memo = CACHE_FIND_DOM.find(e); memo != CACHE_FIND_DOM.end()) {
    if (memo->second == kNoHit) return std::nullopt;
    return memo->second;
  }
  // A "children" cycle or a nesting deeper than any page's is no hit.
  auto onPath = [&path](const std::string& id) {
    return std::any_of(path.begin(), path.end(), [&id](const std::string* p) { return *p == id; });
  };
  // path holds the ids being searched, from root down; an id already on it, or 256 levels, ends
  // the search here.
  if (path.size() >= kMaxSearchDepth || onPath(e)) return std::nullopt;

  static const json kEmpty = json::object();
  const auto& table = pluginScrollView_->HTMLNodes();
  auto lookup = [&table](const std::string& id) -> const json* {
    if (!table) return nullptr;
    auto it = table->find(id);
    return it == table->end() || !it->second ? nullptr : it->second.get();
  };
  const json* found = lookup(e);
  // An id without a record is searched as an empty record: no children, zero size.
  const json& record = found ? *found : kEmpty;

  std::optional<OverflowCSS> own = k;
  std::size_t mapCount = objectOf(record, "containMapIDs").size();
  bool inMap = m || flagOf(record, "isMap");
  const std::string& pe = textOf(record, "pointerEvents");
  const std::string& ox = textOf(record, "overflowX");
  const std::string& oy = textOf(record, "overflowY");
  // A hidden or scroll overflow starts a new crop from this element's rectangle. A visible axis
  // keeps the inherited crop, with cropping turned off on each visible axis.
  if (clips(ox) || clips(oy)) {
    own = OverflowCSS{clips(ox), clips(oy), storedSize(record)};
  } else if ((ox == "visible" || oy == "visible") && own) {
    own->cropX = ox != "visible";
    own->cropY = oy != "visible";
  }

  // The floor a child's z must pass; each hit raises it to the hit's z.
  int32_t best = -1215752192;
  std::optional<std::string> hit;
  bool isRoot = e == "root";
  auto children = record.find("children");
  bool hasChildren = children != record.end() && children->is_array() && !children->empty();
  // Children are searched only under elements that hold maps, lie inside a map, ignore pointer
  // events or inherit z. Other elements answer for themselves below.
  if (hasChildren && (mapCount > 0 || inMap || pe == "none" || inheritsZ(record))) {
    path.push_back(&e);
    // Last children first, so among equal z values the later child wins, since ties do not replace
    // a hit.
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      if (!it->is_string()) continue;
      const std::string& ch = it->get_ref<const std::string&>();
      const json* child = lookup(ch);
      if (!child || onPath(ch)) continue;
      int32_t z = zOf(*child);
      // A child is considered only when its z beats the best so far, or it inherits z.
      if (!(z > best || inheritsZ(*child))) continue;
      auto grand = child->find("children");
      bool leaf = grand == child->end() || !grand->is_array() || grand->empty();
      if (leaf) {
        CGDOMRect r = CGDOMRect::fromRect(storedSize(*child));
        // Leaf rectangles are cut to the crop on its axes; the root's children are never cut.
        if (own && !isRoot) {
          CGDOMRect clip = CGDOMRect::fromRect(own->rect);
          if (own->cropX) {
            r.left = std::max(r.left, clip.left);
            r.right = std::min(r.right, clip.right);
          }
          if (own->cropY) {
            r.top = std::max(r.top, clip.top);
            r.bottom = std::min(r.bottom, clip.bottom);
          }
        }
        if (r.contains(c) && textOf(*child, "pointerEvents") != "none" && z > best) {
          best = z;
          hit = ch;
        }
      } else if (z >= best) {
        auto sub = findClickedDom(ch, c, inMap, own, path);
        std::string candidate = ch;
        const json* candidateRecord = child;
        if (sub) {
          candidate = *sub;
          // The deeper hit's record gives the rectangle and z compared; a missing record gives a
          // zero rectangle.
          candidateRecord = lookup(*sub);
          if (!candidateRecord) candidateRecord = &kEmpty;
          z = zOf(*candidateRecord);
        }
        CGDOMRect r = CGDOMRect::fromRect(storedSize(*candidateRecord));
        if (r.contains(c) && textOf(*candidateRecord, "pointerEvents") != "none" && z > best) {
          best = z;
          hit = candidate;
        }
      }
    }
    path.pop_back();
  }

  // With no child hit, a non-root element hits itself when it takes pointer events and contains c.
  // The root never hits itself.
  if (!hit && !isRoot) {
    if (pe == "none" || !CGDOMRect::fromRect(storedSize(record)).contains(c)) {
      CACHE_FIND_DOM[e] = kNoHit;
      return std::nullopt;
    }
    hit = e;
  }
  CACHE_FIND_DOM[e] = hit ? *hit : kNoHit;
  return hit;
}
