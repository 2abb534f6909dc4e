/*
 * Converts a pipe-separated filter into Qt's name-filter string. Parts are read in description and
 * pattern pairs. Each pattern list is split on semicolons, trimmed and deduplicated, and widened
 * with both library suffixes when asked. Each pair becomes a "Description (patterns)" entry, and
 * the entries are joined by ";;".
 */
#include "integrator/qt/file_filter.h"

#include <QStringList>

namespace integrator::qt {

QString ToQtFileFilter(const std::string& filter, bool addSharedLibrarySuffix) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        // A lone empty description at the end, as from "A|*.a|" splitting into "A", "*.a" and "",
        // is dropped rather than listed as an entry for every file.
        if (description.isEmpty() && i + 1 >= parts.size()) {
            continue;
        }
        // A trailing description without patterns stands for every file, as the native pickers do.
        const QString patternText = i + 1 < parts.size() ? parts[i + 1] : QStringLiteral("*");
        QStringList patterns;
        for (const QString& pattern : patternText.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (trimmed.isEmpty() || patterns.contains(trimmed)) {
                continue;
            }
            patterns << trimmed;
        }
        if (addSharedLibrarySuffix) {
            // For example "Libs|*.dll" becomes "Libs (*.dll *.so)". An entry naming neither suffix
            // keeps its patterns as they are.
            const bool libraries = patterns.contains(QLatin1String("*.dll"), Qt::CaseInsensitive) ||
                                   patterns.contains(QLatin1String("*.so"), Qt::CaseInsensitive);
            for (const char* suffix : {"*.dll", "*.so"}) {
                if (libraries && !patterns.contains(QLatin1String(suffix), Qt::CaseInsensitive)) {
                    patterns << QLatin1String(suffix);
                }
            }
        }
        // A pattern text made only of separators or blanks still yields an entry, shown as
        // matching every file.
        if (patterns.isEmpty()) {
            patterns << QStringLiteral("*");
        }
        entries << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

}  // namespace integrator::qt
