// The History dock over a SQLite history holding two test runs recorded as
// the Signatures dock records them; the view alone, as another program
// places it, over runs of two board types.
#include "devicesession.h"
#include "dockcontext.h"
#include "historydock.h"
#include "historyview.h"
#include "historyrun.h"
#include "worker.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDateEdit>
#include <QLabel>
#include <QLineSeries>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

class tst_HistoryDock : public QObject
{
    Q_OBJECT

private slots:
    void showsRunsAndFailures();
    void viewNamesBoardsVerdictsAndTimes_data();
    void viewNamesBoardsVerdictsAndTimes();
};

void tst_HistoryDock::showsRunsAndFailures()
{
    QTemporaryDir dir;
    const QString where = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("h.sqlite"));
    sig::Signature board;
    board.board = QStringLiteral("B1");
    for (const char *name : { "R1", "R2", "R3" }) {
        board.points.emplace_back();
        board.points.back().name = QLatin1String(name);
    }
    const std::vector<int> order { 0, 1, 2 };
    QString error;
    const auto location = zem::history::parseLocation(where, &error);
    QVERIFY2(location, qPrintable(error));
    zem::history::Store store;
    QVERIFY(store.open(*location));
    // R2 fails in both runs, R3 only in the newer one.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < 2; ++n) {
        std::vector<sig::PointResult> results(3);
        for (auto &r : results)
            r.verdict = sig::Verdict::Pass;
        results[1].verdict = sig::Verdict::Different;
        if (n == 1)
            results[2].verdict = sig::Verdict::Different;
        sig::RunRecord record = sig::boardRecord(board);
        record.kind = sig::RunPlan::Kind::Test;
        record.results = results;
        record.order = record.coverage.tested = order;
        record.coverage.untested.clear();
        record.coverage.complete = true;
        record.verdict = sig::boardVerdict(results, order);
        record.header.started = now.addSecs(-3600 + 60 * n);
        record.header.serial = n ? QStringLiteral("SN1") : QString(); // a bench's quick check
        record.header.signatureName = QStringLiteral("b1.json");
        auto run = sig::historyRun(record);
        run.points[1].volts = run.points[1].refVolts = { -1, 0, 1 };
        run.points[1].milliamps = { -3, 0, 3 };
        run.points[1].refMilliamps = { -1, 0, 1 };
        QCOMPARE(run.verdict, QStringLiteral("fail"));
        QCOMPARE(store.record(run), zem::history::Store::Outcome::Stored);
    }

    DeviceSession session;
    zem::history::Worker history;
    DockContext context(session, &history);
    HistoryDock dock(context);
    dock.setLocationText(where);
    QSignalSpy shown(&dock, &HistoryDock::shown);
    dock.refresh();
    QTRY_COMPARE(shown.count(), 1);
    RunsModel *runs = dock.runsModel();
    QCOMPARE(runs->rowCount(), 2);
    QCOMPARE(runs->runAt(0)->run.boardSerial, QStringLiteral("SN1"));
    QCOMPARE(runs->index(1, RunsModel::Serial).data().toString(), QStringLiteral("(no serial)"));

    auto *pareto = dock.findChild<QChartView *>(QStringLiteral("historyParetoChart"));
    QVERIFY(pareto);
    auto *names = qobject_cast<QBarCategoryAxis *>(pareto->chart()->axes(Qt::Horizontal).value(0));
    auto *bars = qobject_cast<QBarSeries *>(pareto->chart()->series().value(0));
    QVERIFY(names && bars && bars->count() == 1);
    QCOMPARE(names->categories().value(0), QStringLiteral("R2"));
    QCOMPARE(bars->barSets().first()->at(0), 2.0);

    // Both runs failed today: one board type at 0 %.
    auto *yield = dock.findChild<QChartView *>(QStringLiteral("historyYieldChart"));
    QVERIFY(yield && yield->chart()->series().size() == 1);
    auto *line = qobject_cast<QLineSeries *>(yield->chart()->series().first());
    QCOMPARE(line->name(), QStringLiteral("B1"));
    QCOMPARE(line->count(), 1);
    QCOMPARE(line->at(0).y(), 0.0);

    // A run opened: a point's curve over the reference it was compared with.
    auto *runsTable = dock.findChild<QTableView *>(QStringLiteral("historyRunsTable"));
    emit runsTable->doubleClicked(runs->index(0, 0));
    QTRY_COMPARE(shown.count(), 2);
    auto *points = dock.findChild<QTableWidget *>(QStringLiteral("historyPointsTable"));
    QCOMPARE(points->rowCount(), 3);
    // Cpk over the good boards: both runs failed, so there is none.
    QCOMPARE(points->horizontalHeaderItem(4)->text(), QStringLiteral("Cpk"));
    QCOMPARE(points->item(0, 4)->text(), QString());
    points->setCurrentCell(1, 0);
    auto *curves = dock.findChild<QChartView *>(QStringLiteral("historyCurveChart"));
    QList<QPointF> drawn[2];
    for (QAbstractSeries *series : curves->chart()->series())
        drawn[series->name() == QLatin1String("Reference")]
            = static_cast<QLineSeries *>(series)->points();
    QCOMPARE(drawn[0], (QList<QPointF> { { -1, -3 }, { 0, 0 }, { 1, 3 } }));
    QCOMPARE(drawn[1], (QList<QPointF> { { -1, -1 }, { 0, 0 }, { 1, 1 } }));

    // Runs since tomorrow: none, and no yield either.
    dock.findChild<QDateEdit *>(QStringLiteral("historySinceEdit"))
        ->setDate(QDateTime::currentDateTimeUtc().date().addDays(1));
    QTRY_COMPARE(shown.count(), 3);
    QCOMPARE(runs->rowCount(), 0);
    QCOMPARE(yield->chart()->series().size(), 0);

    // A history that cannot be opened says so, and the window goes on.
    dock.setLocationText(QStringLiteral("postgresql://zem:secret@localhost/x"));
    dock.refresh();
    QTRY_COMPARE(shown.count(), 4);
    auto *status = dock.findChild<QLabel *>(QStringLiteral("historyStatus"));
    QVERIFY2(status->text().contains("password"), qPrintable(status->text()));
}

void tst_HistoryDock::viewNamesBoardsVerdictsAndTimes_data()
{
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("hue"); // of its ground; -1 grey, -2 none
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<QString>("axisFormat");
    QTest::addColumn<QString>("typed"); // into the board type's field
    QTest::addColumn<QString>("board"); // named by the charts

    const qint64 min = 60'000, day = 1440 * min;
    QTest::newRow("pass") << "pass" << "pass" << 120 << 5 * min << "HH:mm:ss" << "" << "Board B2";
    QTest::newRow("fail") << "fail" << "FAIL" << 0 << 10 * min << "HH:mm" << "b1" << "B1";
    QTest::newRow("different") << "different" << "different" << 0 << day - 1 << "HH:mm"
                               << "Board B2" << "Board B2";
    QTest::newRow("unstable") << "unstable" << "unstable" << 45 << day << "MM-dd HH:mm"
                              << "B1" << "B1";
    QTest::newRow("no_contact") << "no_contact" << "no contact" << 290 << 2 * day - 1
                                << "MM-dd HH:mm" << "" << "Board B2";
    QTest::newRow("not_learned") << "not_learned" << "not learned" << -1 << 2 * day
                                 << "yyyy-MM-dd" << "" << "Board B2";
    QTest::newRow("unknown") << "odd" << "odd" << -2 << 30 * day << "yyyy-MM-dd" << "B1" << "B1";
}

void tst_HistoryDock::viewNamesBoardsVerdictsAndTimes()
{
    QFETCH(QString, verdict);
    QFETCH(QString, words);
    QFETCH(int, hue);
    QFETCH(qint64, spanMs);
    QFETCH(QString, axisFormat);
    QFETCH(QString, typed);
    QFETCH(QString, board);
    QCOMPARE(timeAxisFormat(spanMs), axisFormat);

    // Spelled out, and coloured dark on light so it reads on any palette.
    RunsModel model;
    std::vector<zem::history::RunSummary> one(1);
    one[0].run.verdict = verdict;
    model.setRuns(one);
    const QModelIndex cell = model.index(0, RunsModel::Verdict);
    QCOMPARE(cell.data().toString(), words);
    const QColor text = cell.data(Qt::ForegroundRole).value<QColor>();
    const QColor ground = cell.data(Qt::BackgroundRole).value<QColor>();
    QCOMPARE(ground.isValid(), hue != -2);
    if (ground.isValid()) {
        const auto luminance = [](const QColor &c) {
            const auto linear = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF())
                + 0.0722 * linear(c.blueF());
        };
        QVERIFY((luminance(ground) + 0.05) / (luminance(text) + 0.05) >= 4.5);
        const int off = std::abs(ground.hslHue() - hue) % 360;
        QVERIFY2(hue == -1 ? ground.hslSaturation() == 0 : std::min(off, 360 - off) <= 30,
            qPrintable(ground.name()));
    }

    // The view on its own: board types offered from the history, and every
    // chart naming the one it shows (the newest run's when none is chosen).
    QTemporaryDir dir;
    const QString where = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("v.sqlite"));
    {
        zem::history::Store store;
        QVERIFY(store.open(*zem::history::parseLocation(where, nullptr)));
        for (const char *type : { "B1", "Board B2" })
            for (int n = 0; n < 2; ++n) {
                zem::history::Run run;
                run.boardType = QLatin1String(type);
                run.started
                    = QDateTime::currentDateTimeUtc().addSecs((type[1] == '1' ? -60 : 0) - n);
                run.verdict = QStringLiteral("pass");
                run.points.resize(1);
                run.points[0].name = QStringLiteral("P1");
                run.points[0].verdict = QStringLiteral("pass");
                run.points[0].score = 2.0 + n;
                run.points[0].tolerance = 10;
                QCOMPARE(store.record(run), zem::history::Store::Outcome::Stored);
            }
    }
    DeviceSession session;
    zem::history::Worker history;
    DockContext context(session, &history);
    HistoryView view(context);
    view.setLocationText(where);
    QSignalSpy shown(&view, &HistoryView::shown);
    view.refresh();
    QVERIFY(shown.wait());
    auto *boards = view.findChild<QComboBox *>(QStringLiteral("historyBoardFilter"));
    QCOMPARE(boards->count(), 3);
    QCOMPARE(boards->itemText(1), QStringLiteral("B1"));
    QCOMPARE(boards->itemText(2), QStringLiteral("Board B2"));
    boards->setEditText(typed);
    view.refresh();
    QVERIFY(shown.wait());
    QCOMPARE(view.runsModel()->rowCount(), typed.isEmpty() ? 4 : 2);
    for (const char *name : { "historyParetoChart", "historyScoreChart" }) {
        const QString title = view.findChild<QChartView *>(QLatin1String(name))->chart()->title();
        QVERIFY2(title.endsWith(board), qPrintable(title));
    }
    const QChart *yield = view.findChild<QChartView *>(QStringLiteral("historyYieldChart"))->chart();
    QVERIFY2(yield->title().endsWith(typed.isEmpty() ? QStringLiteral("every board type") : board),
        qPrintable(yield->title()));
    // One run a board today: the day's hours, with the date.
    QCOMPARE(static_cast<QDateTimeAxis *>(yield->axes(Qt::Horizontal).value(0))->format(),
        QStringLiteral("MM-dd HH:mm"));
    // A run opened: its point's Cpk over the two good boards, (10 - 2.5) / (3 x 0.707).
    emit view.findChild<QTableView *>(QStringLiteral("historyRunsTable"))
        ->doubleClicked(view.runsModel()->index(0, 0));
    auto *points = view.findChild<QTableWidget *>(QStringLiteral("historyPointsTable"));
    QTRY_COMPARE(
        points->item(0, 4) ? points->item(0, 4)->text() : QString(), QStringLiteral("3.54"));
}

QTEST_MAIN(tst_HistoryDock)
#include "tst_history_dock.moc"
