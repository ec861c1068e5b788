#pragma once

#include "host/OVNViewController.h"

// The application's host view controller; every hook only calls the host's.
class MainViewController : public OVNViewController {
 public:
  std::string typeName() const override { return "MainViewController"; }
  void didReceiveMemoryWarning() override { OVNViewController::didReceiveMemoryWarning(); }
  void viewWillAppear(bool animated) override { OVNViewController::viewWillAppear(animated); }
  void viewDidLoad() override { OVNViewController::viewDidLoad(); }
  void viewDidUnload() override { OVNViewController::viewDidUnload(); }
};
