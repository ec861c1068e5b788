/*
 * Keeps the one process pool made in the constructor. sharedFactory builds the factory under
 * call_once and never deletes it.
 */
#include "plugins/webview-engine/OVNWKProcessPoolFactory.h"

#include <mutex>

OVNWKProcessPoolFactory::OVNWKProcessPoolFactory() : sharedPool_(platform::ProcessPool::create()) {}

OVNWKProcessPoolFactory& OVNWKProcessPoolFactory::sharedFactory() {
  static OVNWKProcessPoolFactory* factory = nullptr;
  static std::once_flag flag;
  std::call_once(flag, [] { factory = new OVNWKProcessPoolFactory(); });
  return *factory;
}
