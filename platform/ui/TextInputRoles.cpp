/*
 * Holds one entry per role in an array indexed by the role's value, each with a presence flag and
 * optional getters. Setters refuse absent roles, and marking a role absent wipes its getters. The
 * appearance lookup falls back from a content view to the traits role, while the accessory bar has
 * no fallback.
 */
#include "platform/ui/TextInputRoles.h"

namespace platform {

TextInputRoles& TextInputRoles::shared() {
  static TextInputRoles roles;
  return roles;
}

TextInputRoles::TextInputRoles() {
  reset();
}

void TextInputRoles::reset() {
  for (auto& e : entries_) e = Entry{};
  // Only the two content views get an accessory getter, and it always answers true; the traits
  // role gets none.
  for (auto role : {TextInputRole::WebKitContentView, TextInputRole::FallbackContentView}) {
    entries_[static_cast<int>(role)].accessory = [] { return true; };
  }
}

bool TextInputRoles::isPresent(TextInputRole role) const {
  return entries_[static_cast<int>(role)].present;
}

void TextInputRoles::setPresent(TextInputRole role, bool present) {
  Entry& e = entries_[static_cast<int>(role)];
  e.present = present;
  // Getters are wiped, so marking the role present again leaves it with none until new ones are
  // set.
  if (!present) e = Entry{false, std::nullopt, std::nullopt};
}

std::optional<TextInputRoles::AppearanceGetter> TextInputRoles::appearanceGetter(
    TextInputRole role) const {
  return entries_[static_cast<int>(role)].appearance;
}

bool TextInputRoles::setAppearanceGetter(TextInputRole role, AppearanceGetter getter) {
  Entry& e = entries_[static_cast<int>(role)];
  // An absent role keeps no getter, which is why the setter reports false and changes nothing.
  if (!e.present) return false;
  e.appearance = std::move(getter);
  return true;
}

std::optional<TextInputRoles::AccessoryViewGetter> TextInputRoles::accessoryViewGetter(
    TextInputRole role) const {
  return entries_[static_cast<int>(role)].accessory;
}

bool TextInputRoles::setAccessoryViewGetter(TextInputRole role, AccessoryViewGetter getter) {
  Entry& e = entries_[static_cast<int>(role)];
  if (!e.present) return false;
  e.accessory = std::move(getter);
  return true;
}

std::optional<KeyboardAppearance> TextInputRoles::appearanceFor(TextInputRole role) const {
  for (auto r : {role, TextInputRole::TextInputTraits}) {
    const Entry& e = entries_[static_cast<int>(r)];
    // A getter counts only when its role is present and the stored function is non-empty. A
    // content view without one, with traits present and holding one, gives the traits' answer.
    if (e.present && e.appearance && *e.appearance) return (*e.appearance)();
  }
  return std::nullopt;
}

bool TextInputRoles::accessoryBarFor(TextInputRole role) const {
  const Entry& e = entries_[static_cast<int>(role)];
  // An absent role, or one without a getter or with an empty function, gives false.
  return e.present && e.accessory && *e.accessory && (*e.accessory)();
}

}  // namespace platform
