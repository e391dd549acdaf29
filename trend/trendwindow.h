#pragma once
// Trend's main window. Its title is what the loader looks for to close it.

#include "texttable.h"

#include <QMainWindow>
#include <string>
#include <vector>

class CTrendReview;
class CTrendView;
class QAction;
class QStackedWidget;

class CTrendMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // `plotWidth` and `plotHeight` fix the plot's size (0: from the screen).
    explicit CTrendMainFrame(int plotWidth = 0, int plotHeight = 0, QWidget* parent = nullptr);
    ~CTrendMainFrame() override;

    CTrendView* view() const { return m_view; }
    CTrendReview* review() const { return m_review; }
    // Recorded logs (a file, several, or the rotated logs of a folder) in review instead of
    // the live section; false (said) when none holds a sample. Lines that cannot be read are
    // said and skipped.
    bool openLogs(const std::vector<std::string>& paths);
    bool openFolder(const QString& folder);
    // Back to the live section (started when it was not yet).
    void showLive();
    // The PDF report of the shown range and its CSV beside it (OUT.csv); false (said).
    bool exportReport(const QString& pdfPath);
    // The plot as a PNG file.
    bool savePicture(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString text(int id, const char* fallback = "") const;
    vok::TrendTextTable m_texts;
    CTrendView* m_view = nullptr;
    CTrendReview* m_review = nullptr;
    QStackedWidget* m_pages = nullptr;
    QAction* m_reportAction = nullptr;
    QAction* m_liveAction = nullptr;
    // Where the file dialogs start: the folder of the logs last opened.
    QString m_logFolder = QStringLiteral("DATA");
    // Why the loader's socket could not be set up; empty when it listens.
    QString m_socketProblem;
};
