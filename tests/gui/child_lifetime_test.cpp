// The children kavel-gui starts end with it, also when it dies before the
// child has asked the kernel to be told.
#include "child_lifetime.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "gui_test_main.h"

class child_lifetime_test : public QObject {
    Q_OBJECT
   private slots:
    void a_child_whose_parent_died_first_ends_at_once();
    void a_child_of_a_living_parent_goes_on();
};

namespace {

// Forks a parent that forks a child and runs the modifier in the child,
// after the parent has been reaped when parent_dies_first. The child exits 0
// when the modifier let it go on. Returns the child's exit status, as the
// subreaper it is handed to sees it, or -1.
int child_status(bool parent_dies_first) {
    int go[2];    // a byte once the parent is reaped: the child is ours then
    int told[2];  // the child's pid, from the parent
    if (::pipe(go) != 0 || ::pipe(told) != 0) return -1;
    const pid_t parent = ::fork();
    if (parent < 0) return -1;
    if (parent == 0) {
        auto modifier = kavel::gui::dies_with_parent();
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            if (parent_dies_first && ::read(go[0], &byte, 1) != 1) ::_exit(101);
            modifier();
            ::_exit(0);
        }
        (void)::write(told[1], &child, sizeof child);
        if (!parent_dies_first) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(told[1]);
    pid_t child = -1;
    const bool have_child = ::read(told[0], &child, sizeof child) == sizeof child;
    ::close(told[0]);
    int status = 0;
    const bool reaped = ::waitpid(parent, &status, 0) == parent;
    // Reaped means reparented: the child belongs to this process, the subreaper.
    if (parent_dies_first) (void)::write(go[1], "g", 1);
    ::close(go[1]);
    if (!reaped) return -1;
    if (!parent_dies_first) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!have_child || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void child_lifetime_test::a_child_whose_parent_died_first_ends_at_once() {
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QCOMPARE(child_status(true), 1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void child_lifetime_test::a_child_of_a_living_parent_goes_on() {
    QCOMPARE(child_status(false), 0);
}

KAVEL_GUI_TEST(child_lifetime_test);
#include "child_lifetime_test.moc"
