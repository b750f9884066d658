// The last call that load_extension() made into the loader (fake_loader.cpp).
#pragma once

#include <string>

#include "brimla3.h"

struct FakeLoaderCall {
  brimla3 *db = nullptr;
  std::string file;
  std::string proc;
  int count = 0;
};
extern FakeLoaderCall gFakeLoaderCall;
