#pragma once
// Whether channels draw dense pages from the values kept between repaints (the default) or read
// every record of the page at each repaint: the second is the reference a kept drawing must equal.

namespace pyrolog::graph {

void setPlainDrawCache(bool on);
bool plainDrawCache();

} // namespace pyrolog::graph
