// The History dock over a SQLite history holding two test runs recorded as
// the Signatures dock records them.
#include "devicesession.h"
#include "dockcontext.h"
#include "historydock.h"
#include "historyrun.h"
#include "worker.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QDateEdit>
#include <QLabel>
#include <QLineSeries>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

class tst_HistoryDock : public QObject
{
    Q_OBJECT

private slots:
    void showsRunsAndFailures();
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
        auto run = zem::history::historyRun(board, results, order, now.addSecs(-3600 + 60 * n),
            QStringLiteral("SN%1").arg(n), QStringLiteral("b1.json"));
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
    QCOMPARE(runs->runAt(1)->run.boardSerial, QStringLiteral("SN0"));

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

QTEST_MAIN(tst_HistoryDock)
#include "tst_history_dock.moc"
