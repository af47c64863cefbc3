// The main window's way into the probe parameter window.
#include <QMessageBox>

#include "core/globals.h"
#include "graph/dispChannels.h"
#include "operations/probeParamsEditor.h"
#include "probe/prbCommThread.h"
#include "ui/mainWindow.h"
#include "ui/probeParamsWindow.h"

namespace pyrolog::ui {

void TMainWindow::editProbeSettings(int channel) {
    probe::TThreadList& registry = m_logic->registry();
    app::ProbeSettingsTarget target;
    if (channel < 0) {
        std::vector<probe::TProbeCommBase*> threads;
        for (int i = 0; i < registry.Count(); ++i)
            threads.push_back(registry.Get(i));
        target = app::firstOnlineProbe(threads);
    } else if (channel < m_logic->channels().Count()) {
        target = app::channelProbe(m_logic->channels().Get(channel)->prb);
    } else {
        target = app::channelProbe(nullptr);
    }
    if (!target.probe) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(target.refusal));
        return;
    }
    // The window finds its probe again by port, and not at all once the connections changed.
    const std::string port = target.probe->PortName;
    const uint64_t generation = registry.generation();
    ProbeParamsWindow window(
        [&registry, port, generation]() -> probe::TProbeCommBase* {
            return registry.generation() == generation ? registry.findByPortName(port) : nullptr;
        },
        operations(), this);
    window.exec();

    if (registry.generation() != generation) return;
    for (int i = 0; i < m_logic->channels().Count(); ++i) {
        graph::TRtGraphBuffer* ch = m_logic->channels().Get(i);
        if (ch->prb && ch->prb->PortName == port && ch->prb->online())
            ch->PrepareStart(*ch->prb->snapshot()->params, core::globals().acquiring);
    }
    redrawGraph();
}

} // namespace pyrolog::ui
