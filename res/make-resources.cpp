// make-resources: draws the updater's pictures, the window background and the icon, and writes
// them into the folder given on the command line (the res/ folder of the source tree):
//
//   background.bmp                 494 x 255, 24-bit: title strip, banner, solid band
//   icon-16.png ... icon-128.png   the window icon, 32-bit with alpha
//
// Everything is drawn with QPainter from the code below, so the pictures can be made again
// whenever the design changes. Runs without a display (QT_QPA_PLATFORM=offscreen).
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int kWidth = 494;
constexpr int kHeight = 255;
constexpr int kTitleHeight = 24;
// The labels, bars and painted texts stand on this colour, from this row to the bottom.
constexpr int kBandTop = 166;
const QColor kBandColour(27, 137, 189);

const char* const kCjkFamily = "WenQuanYi Micro Hei";

QFont MakeFont(const char* szFamily, int nPixelSize, int nWeight) {
    QFont font(QString::fromUtf8(szFamily));
    font.setPixelSize(nPixelSize);
    font.setWeight(static_cast<QFont::Weight>(nWeight));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A ridge line across the banner: a few sines summed, deterministic.
QPainterPath Ridge(double dBase, double dAmplitude, double dPhase, int nBottom) {
    QPainterPath path;
    path.moveTo(0, nBottom);
    for (int x = 0; x <= kWidth; x += 2) {
        const double t = x / static_cast<double>(kWidth);
        const double y = dBase - dAmplitude * (0.55 * std::sin(t * 7.1 + dPhase) +
                                               0.30 * std::sin(t * 13.3 + dPhase * 1.7) +
                                               0.15 * std::sin(t * 29.0 + dPhase * 2.3));
        path.lineTo(x, y);
    }
    path.lineTo(kWidth, nBottom);
    path.closeSubpath();
    return path;
}

// A castle silhouette standing on (x, yGround).
void DrawCastle(QPainter& p, double x, double yGround, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath path;
    // Wall with battlements.
    path.addRect(x, yGround - 16, 60, 16);
    for (int i = 0; i < 6; ++i) {
        path.addRect(x + 2 + i * 10, yGround - 19, 5, 3);
    }
    // Towers: left, keep, right.
    struct Tower {
        double dx, w, h;
    };
    const Tower towers[] = {{-6, 12, 30}, {22, 16, 44}, {54, 12, 28}};
    for (const Tower& t : towers) {
        path.addRect(x + t.dx, yGround - t.h, t.w, t.h);
        QPolygonF roof;
        roof << QPointF(x + t.dx - 2, yGround - t.h)
             << QPointF(x + t.dx + t.w / 2, yGround - t.h - 14)
             << QPointF(x + t.dx + t.w + 2, yGround - t.h);
        path.addPolygon(roof);
    }
    path.setFillRule(Qt::WindingFill);
    p.drawPath(path);
    // Flag on the keep.
    p.setPen(QPen(colour, 1));
    p.drawLine(QPointF(x + 30, yGround - 58), QPointF(x + 30, yGround - 68));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 196, 84));
    QPolygonF flag;
    flag << QPointF(x + 30.5, yGround - 68) << QPointF(x + 39, yGround - 65.5)
         << QPointF(x + 30.5, yGround - 63);
    p.drawPolygon(flag);
    // Lit windows.
    p.setBrush(QColor(255, 214, 120));
    p.drawRect(QRectF(x + 28, yGround - 36, 3, 5));
    p.drawRect(QRectF(x - 1, yGround - 22, 2, 4));
    p.drawRect(QRectF(x + 59, yGround - 20, 2, 4));
}

void DrawTitleStrip(QPainter& p, const QImage& icon16) {
    QLinearGradient strip(0, 0, 0, kTitleHeight);
    strip.setColorAt(0.0, QColor(22, 58, 96));
    strip.setColorAt(1.0, QColor(10, 30, 56));
    p.fillRect(0, 0, kWidth, kTitleHeight, strip);
    // A thin light line under the strip, and a faint one at its top.
    p.fillRect(0, kTitleHeight - 1, kWidth, 1, QColor(88, 170, 222));
    p.fillRect(0, 0, kWidth, 1, QColor(60, 100, 140));
    p.drawImage(QPointF(6, (kTitleHeight - 16) / 2), icon16);
    p.setFont(MakeFont(kCjkFamily, 12, QFont::Normal));
    p.setPen(QColor(236, 244, 252));
    p.drawText(QRect(28, 0, kWidth - 40, kTitleHeight - 1), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Pellwick 更新程序"));
}

void DrawBanner(QPainter& p) {
    const int nTop = kTitleHeight;
    const int nBottom = kBandTop;
    const int nHorizon = 138;

    // Twilight sky.
    QLinearGradient sky(0, nTop, 0, nHorizon);
    sky.setColorAt(0.0, QColor(9, 20, 52));
    sky.setColorAt(0.45, QColor(36, 56, 120));
    sky.setColorAt(0.78, QColor(148, 92, 142));
    sky.setColorAt(1.0, QColor(246, 160, 92));
    p.fillRect(0, nTop, kWidth, nBottom - nTop, sky);

    // Stars in the upper sky, fewer towards the horizon.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> ux(0, kWidth), uy(nTop + 2, nHorizon - 30), ua(0, 1);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        const double x = ux(rng);
        const double y = uy(rng);
        const double fade = 1.0 - (y - nTop) / (nHorizon - 30 - nTop);
        const int nAlpha = static_cast<int>(60 + 180 * fade * ua(rng));
        p.setBrush(QColor(255, 255, 240, nAlpha));
        const double r = ua(rng) < 0.12 ? 1.1 : 0.6;
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // The setting sun and its glow behind the hills.
    QRadialGradient glow(QPointF(372, nHorizon - 6), 150);
    glow.setColorAt(0.0, QColor(255, 226, 160, 220));
    glow.setColorAt(0.25, QColor(255, 170, 100, 120));
    glow.setColorAt(1.0, QColor(255, 140, 90, 0));
    p.setBrush(glow);
    p.drawRect(0, nTop, kWidth, nBottom - nTop);
    p.setBrush(QColor(255, 236, 190));
    p.drawEllipse(QPointF(372, nHorizon - 4), 17, 17);

    // Three ranges of hills, lighter far away.
    p.setBrush(QColor(92, 76, 134));
    p.drawPath(Ridge(nHorizon - 6, 16, 0.8, nBottom));
    p.setBrush(QColor(52, 48, 100));
    p.drawPath(Ridge(nHorizon + 8, 13, 2.6, nBottom));
    // The castle stands on its own knoll.
    const QColor castle(34, 32, 72);
    DrawCastle(p, 392, nHorizon + 4, castle);
    QPainterPath knoll;
    knoll.moveTo(318, nBottom);
    knoll.cubicTo(360, nHorizon + 22, 380, nHorizon + 2, 422, nHorizon + 2);
    knoll.cubicTo(464, nHorizon + 2, 484, nHorizon + 18, kWidth + 20, nBottom);
    knoll.closeSubpath();
    p.setBrush(castle);
    p.drawPath(knoll);
    p.setBrush(QColor(20, 24, 54));
    p.drawPath(Ridge(nHorizon + 22, 9, 4.1, nBottom));

    // A soft mist over the foot of the hills.
    QLinearGradient mist(0, nBottom - 22, 0, nBottom);
    mist.setColorAt(0.0, QColor(27, 137, 189, 0));
    mist.setColorAt(1.0, QColor(27, 137, 189, 150));
    p.fillRect(0, nBottom - 22, kWidth, 22, mist);

    // The product name with a golden face and a dark shadow, then the tag line.
    QFont title = MakeFont("DejaVu Sans", 42, QFont::Black);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    QPainterPath name;
    name.addText(QPointF(30, 90), title, QStringLiteral("PELLWICK"));
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawPath(name.translated(2, 3));
    QLinearGradient gold(0, 56, 0, 92);
    gold.setColorAt(0.0, QColor(255, 246, 200));
    gold.setColorAt(0.5, QColor(255, 204, 92));
    gold.setColorAt(1.0, QColor(214, 128, 40));
    p.setPen(QPen(QColor(70, 34, 10), 1.2));
    p.setBrush(gold);
    p.drawPath(name);

    p.setPen(QColor(230, 236, 255));
    p.setFont(MakeFont(kCjkFamily, 16, QFont::Normal));
    p.drawText(QPointF(34, 116), QString::fromUtf8("游 戏 平 台   ·   自 动 更 新"));

    // A light seam above the band.
    p.fillRect(0, nBottom - 1, kWidth, 1, QColor(120, 200, 236));
}

QImage MakeBackground(const QImage& icon16) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBanner(p);
    DrawTitleStrip(p, icon16);
    p.fillRect(0, kBandTop, kWidth, kHeight - kBandTop, kBandColour);
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// The icon: a rounded tile in the band's blue with a golden "P" and, from 32 pixels up, a green
// download badge.
QImage MakeIcon(int nSize) {
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = nSize;
    const double inset = nSize <= 16 ? 0.5 : s * 0.04;
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, QColor(70, 196, 240));
    fill.setColorAt(0.55, QColor(27, 137, 189));
    fill.setColorAt(1.0, QColor(12, 58, 110));
    p.setPen(nSize <= 16 ? QPen(QColor(8, 40, 80), 1.0) : QPen(QColor(8, 40, 80), s / 48.0));
    p.setBrush(fill);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    // A gloss on the upper half.
    if (nSize >= 32) {
        QLinearGradient gloss(0, tile.top(), 0, tile.center().y());
        gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
        gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(QRectF(tile.left() + s * 0.06, tile.top() + s * 0.04,
                                 tile.width() - s * 0.12, tile.height() * 0.45),
                          s * 0.16, s * 0.16);
    }

    // The letter, as a path so that it scales with the tile.
    QFont font = MakeFont("DejaVu Sans", 100, QFont::Black);
    QPainterPath letter;
    letter.addText(0, 0, font, QStringLiteral("P"));
    const QRectF box = letter.boundingRect();
    const double dTarget = s * (nSize <= 16 ? 0.72 : 0.62);
    const double k = dTarget / box.height();
    QTransform t;
    const double dx = nSize >= 32 ? s * 0.42 : s * 0.5;
    t.translate(dx - box.center().x() * k, s * (nSize >= 32 ? 0.46 : 0.5) - box.center().y() * k);
    t.scale(k, k);
    letter = t.map(letter);
    QLinearGradient gold(0, letter.boundingRect().top(), 0, letter.boundingRect().bottom());
    gold.setColorAt(0.0, QColor(255, 248, 210));
    gold.setColorAt(0.6, QColor(255, 200, 80));
    gold.setColorAt(1.0, QColor(226, 140, 40));
    p.setPen(nSize >= 32 ? QPen(QColor(60, 30, 8), s / 40.0) : Qt::NoPen);
    p.setBrush(gold);
    p.drawPath(letter);

    if (nSize >= 32) {
        // Download badge: a green disc with a white arrow, bottom right.
        const QPointF c(s * 0.74, s * 0.74);
        const double r = s * 0.2;
        p.setPen(QPen(QColor(255, 255, 255), s / 32.0));
        QRadialGradient disc(c - QPointF(r * 0.3, r * 0.3), r * 1.4);
        disc.setColorAt(0.0, QColor(140, 230, 110));
        disc.setColorAt(1.0, QColor(30, 140, 50));
        p.setBrush(disc);
        p.drawEllipse(c, r, r);
        QPolygonF arrow;
        const double a = r * 0.55;
        arrow << QPointF(c.x() - a * 0.35, c.y() - a) << QPointF(c.x() + a * 0.35, c.y() - a)
              << QPointF(c.x() + a * 0.35, c.y() - a * 0.05)
              << QPointF(c.x() + a * 0.85, c.y() - a * 0.05) << QPointF(c.x(), c.y() + a)
              << QPointF(c.x() - a * 0.85, c.y() - a * 0.05)
              << QPointF(c.x() - a * 0.35, c.y() - a * 0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool Save(const QImage& image, const QString& strPath, const char* szFormat) {
    if (!image.save(strPath, szFormat)) {
        std::fprintf(stderr, "make-resources: cannot write %s\n",
                     strPath.toLocal8Bit().constData());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-resources <output folder>\n");
        return 2;
    }
    if (!QFontDatabase::families().contains(QString::fromUtf8(kCjkFamily))) {
        std::fprintf(stderr, "make-resources: the font \"%s\" is missing (fonts-wqy-microhei)\n",
                     kCjkFamily);
        return 1;
    }
    const QString strDir = QString::fromLocal8Bit(argv[1]);
    bool bOk = true;
    for (int nSize : {16, 32, 48, 64, 128}) {
        bOk =
            Save(MakeIcon(nSize), QStringLiteral("%1/icon-%2.png").arg(strDir).arg(nSize), "PNG") &&
            bOk;
    }
    bOk = Save(MakeBackground(MakeIcon(16)), strDir + QStringLiteral("/background.bmp"), "BMP") &&
          bOk;
    return bOk ? 0 : 1;
}
