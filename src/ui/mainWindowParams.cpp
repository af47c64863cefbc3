// The main window's way into the probe parameter window.
#include <QMessageBox>

#include "core/globals.h"
#include "graph/dispChannels.h"
#include "operations/probeParamsEditor.h"
#include "ui/mainWindow.h"
#include "ui/probeParamsWindow.h"

namespace pyrolog::ui {

void MainWindow::editProbeSettings(int channel) {
    app::ProbeSettingsChoice target;
    if (channel < 0)
        target = app::firstOnlineProbe(m_logic->session());
    else if (channel < m_logic->channels().Count())
        target = app::channelProbe(m_logic->channels().Get(channel)->probe());
    else
        target = app::channelProbe(acquisition::ProbeRef());
    if (!target.probe) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(target.refusal));
        return;
    }
    // The window finds its probe again through the reference, and not at all once the
    // connections changed.
    const acquisition::ProbeRef probe = target.probe;
    ProbeParamsWindow window([probe] { return probe.operationTarget(); }, operations(), this);
    window.exec();

    if (!probe.present()) return;
    for (int i = 0; i < m_logic->channels().Count(); ++i) {
        graph::TRtGraphBuffer* ch = m_logic->channels().Get(i);
        if (ch->probe() != probe) continue;
        if (const auto snapshot = ch->probeSnapshot(); snapshot && snapshot->online())
            ch->PrepareStart(*snapshot->params, core::globals().acquiring);
    }
    redrawGraph();
}

} // namespace pyrolog::ui
