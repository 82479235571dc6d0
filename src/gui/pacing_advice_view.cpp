/*
 * Shows what the air settings mean for a planned run, computing the advice in a background job and
 * putting the result into two labels. show_for skips a question equal to the last one, and
 * show_unreadable forgets that question so it can be asked again. The free functions find the TX
 * baud the advice needs and report edits that may change it.
 */
#include "pacing_advice_view.h"

#include "background_job.h"
#include "main_window.h"
#include "port_panel.h"
#include "tab_layout.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString ADVICE_STYLE = QStringLiteral("color: #444;");

// Everything the advice depends on, as one comparable text.
QString request_key(const AirSettings& air, const PacingQuestion& run, const QString& what) {
    // The caller's text goes in last, so a percent marker inside it can't take the place of
    // another value.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(air.describe(), air.region.id)
        .arg(run.packet_bytes)
        .arg(run.count)
        .arg(run.interval.count())
        .arg(run.baud)
        .arg(what);
}

QLabel* make_line(QWidget* parent, const QString& style) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Gathers two candidates for advice_tx_baud: the rate of the open TX device, and the text in the
// first panel set to TX, open or not. Either may be absent.
int tx_device_baud(const MainWindow* app) {
    if (!app)
        return DEFAULT_BAUD;
    const PortPanel* open_tx = app->get_tx_panel();
    const std::shared_ptr<SerialPair> device = open_tx ? open_tx->serial_pair() : nullptr;
    std::optional<QString> typed;
    for (const PortPanel* panel : {app->panel_a(), app->panel_b()})
        if (panel && role_named(panel->role()) == DeviceRole::tx) {
            typed = panel->baud_field()->currentText();
            break;
        }
    return advice_tx_baud(device ? std::optional<qint32>(device->baudrate()) : std::nullopt, typed);
}

void follow_tx_baud(const MainWindow* app, QObject* context, const std::function<void()>& update) {
    if (!app)
        return;
    for (PortPanel* panel : {app->panel_a(), app->panel_b()}) {
        if (!panel)
            continue;
        QObject::connect(panel->baud_field(), &QComboBox::currentTextChanged, context, update);
        // The role counts too, since switching it changes which panel's baud applies. Tying the
        // connection to the context ends it when that object is destroyed.
        QObject::connect(panel->role_field(), &QComboBox::currentTextChanged, context, update);
    }
}

PacingAdviceView::PacingAdviceView(int wrap_width, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _advice_label = make_line(this, ADVICE_STYLE);
    _warning_label = make_line(this, WARNING_STYLE);
    QFont bold = _warning_label->font();
    bold.setBold(true);
    _warning_label->setFont(bold);
    _warning_label->hide();
    column->addLayout(wrapped_row(_advice_label, wrap_width));
    column->addLayout(wrapped_row(_warning_label, wrap_width));

    _job = new BackgroundJob(this);
}

bool PacingAdviceView::busy() const {
    return _job->busy();
}

void PacingAdviceView::show_for(const AirSettings& air, const PacingQuestion& run,
                                const QString& what) {
    const QString key = request_key(air, run, what);
    if (key == _shown_for)
        return;
    // Stored before the result is there, so the same question asked again meanwhile doesn't start
    // the work anew.
    _shown_for = key;
    if (!air.known()) {
        // An earlier question may still be computing, and its late result would overwrite the text
        // shown here.
        _job->cancel();
        _show(air, std::nullopt, run, what);
        return;
    }
    // The inputs are captured by value because the work runs off the UI thread. Labels are touched
    // only in the function it returns.
    _job->post([this, air, run, what]() -> std::function<void()> {
        const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, run, air.region);
        return [this, air, run, what, advice] { _show(air, advice, run, what); };
    });
}

void PacingAdviceView::show_unreadable(const QString& why) {
    _job->cancel();
    // Without this, typing something unreadable and then going back to the former value would
    // match the old key, and the message would stay.
    _shown_for.clear();
    _advice.reset();
    _advice_label->setText(why);
    _warning_label->clear();
    _warning_label->hide();
}

// The warning comes on a line of its own, in orange.
void PacingAdviceView::_show(const AirSettings& air, const std::optional<PacingAdvice>& advice,
                             const PacingQuestion& run, const QString& what) {
    _advice = advice;
    QString text = pacing_advice_text(air, advice, run, what);
    const QString warning = advice ? pacing_warning(*advice, run) : QString();
    // The advice text may already end with the warning, which would then appear twice. With
    // "Fine\nToo fast" and the warning "Too fast", 8 characters plus the line break are cut,
    // leaving "Fine".
    if (!warning.isEmpty() && text.endsWith(QLatin1Char('\n') + warning))
        text.chop(warning.size() + 1);
    _advice_label->setText(text);
    _warning_label->setText(warning);
    _warning_label->setVisible(!warning.isEmpty());
}
