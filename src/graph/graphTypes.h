#pragma once

namespace pyrolog::graph {

// What the graph and the read-outs show.
enum TGraphType { gtRaw, gtAmbient, gtCurrent, gtTemp, gtPeakTemp };

} // namespace pyrolog::graph
