// veltrane-bench crop-drag: the crop editor canvas's drag frame, offscreen. The
// picture of FILE is made as the sheet makes it; then each frame sends one
// pointer move to the canvas and repaints it at once, and is timed from the
// move to the painted canvas. Beside it, frame by frame, a widget of the same
// size that paints only the cached picture, repainted the same way. Prints
// JSON with the median and 95th-percentile milliseconds of both.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneDirect/views/CropCanvas.h"
#include "VeltraneDirect/workspace/CropPicture.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr const char* usage =
    "FILE [--frames N] [--subject] (offscreen; --subject adds a subject wider than the crop: its suggested "
    "crop's outline and the strips the crop cuts)";

// Paints what the canvas's first layer paints, and nothing else.
class PictureOnly : public QWidget {
public:
    explicit PictureOnly(QImage picture) : picture_(std::move(picture)) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QRectF target;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::gray);
        const qreal ratio = devicePixelRatioF();
        const QSize device(static_cast<int>(target.width() * ratio + 0.5), static_cast<int>(target.height() * ratio + 0.5));
        if (scaled_.size() != device) {
            scaled_ = picture_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            scaled_.setDevicePixelRatio(ratio);
        }
        painter.drawImage(target, scaled_);
    }

private:
    QImage picture_;
    QImage scaled_;
};

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

void move(QWidget& widget, QPointF position)
{
    QMouseEvent event(QEvent::MouseMove, position, widget.mapToGlobal(position), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

int cropDrag(const std::vector<std::string>& arguments)
{
    std::string file;
    int frames = 300;
    bool subject = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--frames" && i + 1 < arguments.size())
            frames = std::max(10, std::stoi(arguments[++i]));
        else if (arguments[i] == "--subject")
            subject = true;
        else if (file.empty())
            file = arguments[i];
        else {
            std::cerr << "usage: veltrane-bench crop-drag " << usage << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: veltrane-bench crop-drag " << usage << "\n";
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "veltrane-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const direct::CropPicture picture = direct::CropPicture::load(file, PixelSize{1344, 760});
    QImage image(static_cast<int>(picture.width), static_cast<int>(picture.height),
                 QImage::Format_RGBA8888_Premultiplied);
    for (int row = 0; row < image.height(); ++row)
        std::copy_n(picture.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width) * 4,
                    picture.width * 4, image.scanLine(row));

    // A portrait output from a landscape photograph: the crop has room to travel across.
    PlannedOutput output;
    output.id = SharedText("s1::portrait");
    output.sourceID = SharedText("s1");
    output.destinationID = SharedText("portrait");
    direct::CropEditorState state(output);
    state.editing = CropEditing(picture.sourceSize, PixelSize{1080, 1350});
    if (subject) {
        // The middle half of the picture: wider than the crop, so strips on both sides.
        const PixelSize size = picture.sourceSize;
        state.subject = SubjectSummary{size, PixelRect{size.width / 4, size.height / 4, size.width / 2, size.height / 2},
                                       SubjectCrop::Basis::mask};
    }

    direct::CropCanvas canvas(state);
    canvas.resize(672, direct::CropCanvas::canvasHeight);
    canvas.setPicture(image);
    canvas.show();
    QApplication::processEvents();
    canvas.repaint();

    PictureOnly alone(image);
    alone.resize(canvas.size());
    alone.target = canvas.mapping().sourceRect();
    alone.show();
    QApplication::processEvents();
    alone.repaint();

    const QPointF start = canvas.mapping().toView(state.editing->crop).center();
    QMouseEvent press(QEvent::MouseButtonPress, start, canvas.mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&canvas, &press);
    // The two alternate frame by frame, so that both meet the same load on a shared machine.
    std::vector<double> drag;
    std::vector<double> pictureOnly;
    for (int frame = 0; frame < frames; ++frame) {
        // Back and forth over 200 points, past the threshold from the first frame.
        const double offset = 12 + (frame % 200 < 100 ? frame % 100 : 100 - frame % 100) * 2.0;
        auto started = platform::MonotonicClock::now();
        move(canvas, start + QPointF(offset, 0));
        canvas.repaint();
        drag.push_back(platform::MonotonicClock::secondsSince(started) * 1000);
        started = platform::MonotonicClock::now();
        alone.repaint();
        pictureOnly.push_back(platform::MonotonicClock::secondsSince(started) * 1000);
    }

    const Figures dragFigures = figures(drag);
    const Figures aloneFigures = figures(pictureOnly);
    Json out = Json::object();
    out["frames"] = frames;
    out["subject"] = subject;
    out["strips"] = state.cutRegions().size();
    out["picture"] = Json{{"width", picture.width}, {"height", picture.height}};
    out["dragFrameMedianMilliseconds"] = dragFigures.median;
    out["dragFrameP95Milliseconds"] = dragFigures.p95;
    out["pictureAloneMedianMilliseconds"] = aloneFigures.median;
    out["pictureAloneP95Milliseconds"] = aloneFigures.p95;
    out["ratio"] = dragFigures.median / aloneFigures.median;
    std::cout << out.dump() << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"crop-drag", usage, cropDrag}};

} // namespace
} // namespace veltrane::bench
