/*
 * Interprets the text the engine prints: progress, listed devices, and the explanation of a run
 * that gave no picture. Reading the progress looks for "failed" before it considers a percentage,
 * and both failure functions combine that verdict with one message line picked from the same
 * output. The device list is parsed on its own, and the card names are taken from it. Each
 * function works on the text it is handed and keeps nothing between calls but its constant
 * patterns, so callers may pass the growing output again and again.
 */
#include "EngineOutput.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <charconv>
#include <csignal>
#include <cstring>
#include <cmath>
#include <string>

namespace engine {

namespace {

// Code 32 and below covers the blank, tab, carriage return and line feed along with the other
// control characters; a no-break space (160) is kept.
bool IsBlankOrControl(QChar ch)
{
    return ch.unicode() <= 32;
}

QString TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// A finite decimal number and nothing else, whatever the user's regional settings.
std::optional<double> ParseDecimal(const QString& text)
{
    std::string digits = text.toStdString();
    const char* first = digits.data();
    const char* last = first + digits.size();
    // from_chars takes no leading plus, so it is skipped here. A minus after it is refused, or
    // "+-5" would be read as -5.
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-')
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // Parsing must reach the end, which refuses "12abc". from_chars also accepts "inf" and "nan",
    // hence the test for a finite value.
    if (error != std::errc() || end != last || first == last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

ProgressReading ReadProgress(const QString& output)
{
    ProgressReading reading;
    // A failure outranks any percentage, and percent stays empty with it.
    if (output.contains(QLatin1String("failed"))) {
        reading.failed = true;
        return reading;
    }
    const qsizetype percentSign = output.lastIndexOf(QLatin1Char('%'));
    if (percentSign < 0) {
        reading.percent = 0.0;
        return reading;
    }
    // With the sign at position 0 the search would start from -1, which Qt takes as the last
    // character, so that case is answered here.
    const qsizetype lineFeed = percentSign > 0 ? output.lastIndexOf(QLatin1Char('\n'), percentSign - 1) : -1;
    // For "0.00%\n12,50%" the line feed is at 5 and the last sign at 11, so five characters from 6
    // are taken: "12,50", read as 12.5. Without a line feed, -1 makes the number start at 0.
    QString number = TrimControls(output.mid(lineFeed + 1, percentSign - lineFeed - 1));
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    reading.percent = ParseDecimal(number);
    return reading;
}

QList<ListedDevice> ListedDevices(const QString& output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QList<ListedDevice> devices;
    const QStringList lines = output.split(lineBreak);
    for (const QString& line : lines) {
        // In "[0 Card A] kind=discrete" the blank is at 2 and the bracket at 9, so the name is the
        // six characters from 3: "Card A".
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const qsizetype start = blank < 0 ? 0 : blank + 1;
        const qsizetype bracket = line.indexOf(QLatin1Char(']'));
        // A missing bracket is -1 and so is skipped here as well, since start is at least 0.
        if (bracket <= start)
            continue;
        const QString name = TrimControls(line.mid(start, bracket - start));
        if (name.isEmpty())
            continue;
        bool seen = false;
        // The first line with a name wins; a later duplicate is dropped together with its kind.
        for (const ListedDevice& taken : devices)
            if (taken.name.compare(name, Qt::CaseInsensitive) == 0) {
                seen = true;
                break;
            }
        if (seen)
            continue;
        ListedDevice device;
        device.name = name;
        // The details that follow the name: "kind=discrete memory=8192MiB", the processor's
        // "kind=processor threads=8". A list without kinds (an older engine) is all cards.
        for (const QString& detail : line.mid(bracket + 1).split(blanks, Qt::SkipEmptyParts))
            if (detail.startsWith(QLatin1String("kind=")))
                device.kind = detail.mid(5);
        device.processor = device.kind == QLatin1String("processor");
        devices << device;
    }
    return devices;
}

// Order and duplicates follow ListedDevices, and an entry marked as the processor is included.
QStringList CardNames(const QString& output)
{
    QStringList names;
    for (const ListedDevice& device : ListedDevices(output))
        names << device.name;
    return names;
}

namespace {

// The last line that says "failed", else the last line with something on it that is not a
// percentage; trimmed.
QString MessageLine(const QString& output)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    static const QRegularExpression progress(QStringLiteral("^[0-9.,]+\\s*%$"));
    const QStringList lines = output.split(lineBreak, Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->contains(QStringLiteral("failed")))
            return TrimControls(*line);
    // Reached when no line says "failed". Walking backwards skips trailing progress such as "100%"
    // to find the last real message.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = TrimControls(*line);
        if (!trimmed.isEmpty() && !progress.match(trimmed).hasMatch())
            return trimmed;
    }
    return {};
}

QString SignalName(int signal)
{
#ifdef _WIN32
    (void)signal;
    return {};
#else
    const char* name = ::strsignal(signal);
    return name ? QString::fromLocal8Bit(name) : QString();
#endif
}

} // namespace

bool FailedOnGraphicsDevice(const QString& output)
{
    // The processor is device 0; the engine names the device in the failures that are its own.
    static const QRegularExpression deviceFailure(QStringLiteral("^(select|upscale on) device [1-9][0-9]* failed"));
    // The message line is the last one with "failed", so a device failure followed by a different
    // failure does not count. "upscale on device 2 failed" matches; "select device 0 failed" does
    // not.
    return ReadProgress(output).failed && deviceFailure.match(MessageLine(output)).hasMatch();
}

QString EngineFailureDetails(const QString& output, const EngineEnd& end,
                             const std::function<QString(const QString&)>& translate)
{
    const QString line = MessageLine(output);
    const QString lastMessage = line.isEmpty()
                                    ? QString()
                                    : translate(QStringLiteral(QT_TR_NOOP("The engine's last message:"))) + "\n" + line;
    const bool reported = ReadProgress(output).failed;
    // A run that was stopped, reported its failure or ended with code 0 did not stop unexpectedly,
    // so the message, possibly empty, is all there is to tell.
    if (end.terminated || reported || (!end.crashed && end.code == 0))
        return lastMessage;

    QString text;
    if (end.crashed) {
#ifdef _WIN32
        // Exception codes have the top bit set and are negative as int: -1073741819 is shown as
        // 0xC0000005.
        text = translate(QStringLiteral(QT_TR_NOOP("The engine stopped unexpectedly with exit code %1.")))
                   .arg(QStringLiteral("0x") + QString::number(quint32(end.code), 16).toUpper());
#else
        const QString name = SignalName(end.code);
        text = translate(QStringLiteral(QT_TR_NOOP("The engine stopped unexpectedly: it was ended by signal %1.")))
                   .arg(name.isEmpty() ? QString::number(end.code) : QString::number(end.code) + " (" + name + ")");
        if (end.code == SIGKILL)
            text += "\n" + translate(QStringLiteral(QT_TR_NOOP("The system may have ended it for lack of memory: a smaller tile size in Settings (64 or 32) needs less.")));
#endif
    } else {
        text = translate(QStringLiteral(QT_TR_NOOP("The engine stopped unexpectedly with exit code %1.")))
                   .arg(end.code);
    }
    if (!lastMessage.isEmpty())
        text += "\n\n" + lastMessage;
    return text;
}

} // namespace engine
