/*
 * Keeps a file system's name and optional URL transformer behind one mutex, so they can be read
 * and replaced from any queue. transformedURL copies the transformer under the lock and calls it
 * only after the lock is released. lastPathComponent is a pure path helper that does not touch
 * this shared state.
 */
#include "plugins/file/OVNFileSystem.h"

std::string OVNFileSystem::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OVNFileSystem::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

OVNFileSystem::URLTransformer OVNFileSystem::urlTransformer() const {
  std::lock_guard lock(mutex_);
  return urlTransformer_;
}

void OVNFileSystem::setUrlTransformer(URLTransformer transformer) {
  std::lock_guard lock(mutex_);
  urlTransformer_ = std::move(transformer);
}

std::string OVNFileSystem::transformedURL(const std::string& url) const {
  URLTransformer transformer = urlTransformer();
  // With no transformer set, the URL comes back unchanged.
  return transformer ? transformer(url) : url;
}

std::string OVNFileSystem::lastPathComponent(const std::string& path) {
  if (path.empty()) return "";
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return "/";
  auto slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}
