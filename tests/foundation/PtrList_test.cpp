/*
 * Tests CPtrList, a doubly linked list of untyped pointers addressed through POSITION handles. The
 * tests add and insert at the ends or around a position, remove, replace with SetAt, look up by
 * index or value, and iterate with GetNext and GetPrev, which return an element and move the
 * position on. After every edit, contents walks the list in both directions and checks the count,
 * emptiness and both ends, so a broken back link shows up even when the forward order is right.
 * Elements point into one character array, so a list reads as a string of letters.
 */
#include "foundation/PtrList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Elements are pointers into this text, so a list reads as a string.
char kItems[] = "abcdefgh";
// item('c') points at kItems[2], and name maps a pointer back to its letter. Null reads as '-', so
// an empty GetHead compares as '-'.
void* item(char c) { return &kItems[c - 'a']; }
char name(void* p) { return p == nullptr ? '-' : *static_cast<char*>(p); }

// The elements from head to tail; also walks tail to head and checks that
// both directions, the count and the ends agree.
std::string contents(const CPtrList& list) {
    std::string forward;
    // GetNext returns the element at pos and moves pos on, leaving it null after the tail.
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        forward += name(list.GetNext(pos));
    }
    std::string backward;
    for (POSITION pos = list.GetTailPosition(); pos != nullptr;) {
        // Each element is inserted at the front, so walking c, b, a backward rebuilds "abc",
        // directly comparable to the forward walk.
        backward.insert(backward.begin(), name(list.GetPrev(pos)));
    }
    EXPECT_EQ(forward, backward) << "links disagree";
    EXPECT_EQ(forward.size(), list.GetCount());
    EXPECT_EQ(forward.empty(), list.IsEmpty());
    EXPECT_EQ(forward.empty() ? '-' : forward.front(), name(list.GetHead()));
    EXPECT_EQ(forward.empty() ? '-' : forward.back(), name(list.GetTail()));
    return forward;
}

void fill(CPtrList& list, const std::string& text) {
    for (char c : text) {
        list.AddTail(item(c));
    }
}

// start is the initial content built with AddTail, edit is the operation under test, and expected
// is the content afterwards.
struct EditCase {
    const char* name;
    const char* start;
    std::function<void(CPtrList&)> edit;
    const char* expected;
};

// A null position has fixed meanings. InsertBefore prepends, InsertAfter appends, and RemoveAt and
// SetAt do nothing. RemoveHead and RemoveTail on an empty list return null and leave it empty.
const std::vector<EditCase> kEditCases = {
    {"add tail", "ab", [](CPtrList& l) { l.AddTail(item('c')); }, "abc"},
    {"add head", "ab", [](CPtrList& l) { l.AddHead(item('c')); }, "cab"},
    {"add head to empty", "", [](CPtrList& l) { l.AddHead(item('a')); }, "a"},
    {"add tail to empty", "", [](CPtrList& l) { l.AddTail(item('a')); }, "a"},
    {"insert before head", "abc", [](CPtrList& l) { l.InsertBefore(l.GetHeadPosition(), item('h')); }, "habc"},
    {"insert before middle", "abc", [](CPtrList& l) { l.InsertBefore(l.FindIndex(1), item('h')); }, "ahbc"},
    {"insert before tail", "abc", [](CPtrList& l) { l.InsertBefore(l.GetTailPosition(), item('h')); }, "abhc"},
    {"insert before null prepends", "abc", [](CPtrList& l) { l.InsertBefore(nullptr, item('h')); }, "habc"},
    {"insert after head", "abc", [](CPtrList& l) { l.InsertAfter(l.GetHeadPosition(), item('h')); }, "ahbc"},
    {"insert after tail", "abc", [](CPtrList& l) { l.InsertAfter(l.GetTailPosition(), item('h')); }, "abch"},
    {"insert after null appends", "abc", [](CPtrList& l) { l.InsertAfter(nullptr, item('h')); }, "abch"},
    {"insert into empty", "", [](CPtrList& l) { l.InsertBefore(nullptr, item('h')); }, "h"},
    {"remove at head", "abc", [](CPtrList& l) { l.RemoveAt(l.GetHeadPosition()); }, "bc"},
    {"remove at middle", "abc", [](CPtrList& l) { l.RemoveAt(l.FindIndex(1)); }, "ac"},
    {"remove at tail", "abc", [](CPtrList& l) { l.RemoveAt(l.GetTailPosition()); }, "ab"},
    {"remove only element", "a", [](CPtrList& l) { l.RemoveAt(l.GetHeadPosition()); }, ""},
    {"remove at null ignored", "abc", [](CPtrList& l) { l.RemoveAt(nullptr); }, "abc"},
    {"remove at null on empty", "", [](CPtrList& l) { l.RemoveAt(nullptr); }, ""},
    {"remove head", "abc", [](CPtrList& l) { EXPECT_EQ('a', name(l.RemoveHead())); }, "bc"},
    {"remove tail", "abc", [](CPtrList& l) { EXPECT_EQ('c', name(l.RemoveTail())); }, "ab"},
    {"remove head of empty", "", [](CPtrList& l) { EXPECT_EQ(nullptr, l.RemoveHead()); }, ""},
    {"remove tail of empty", "", [](CPtrList& l) { EXPECT_EQ(nullptr, l.RemoveTail()); }, ""},
    {"remove head until empty", "ab", [](CPtrList& l) { l.RemoveHead(); l.RemoveHead(); }, ""},
    {"remove all", "abcd", [](CPtrList& l) { l.RemoveAll(); }, ""},
    {"set at", "abc", [](CPtrList& l) { l.SetAt(l.FindIndex(2), item('h')); }, "abh"},
    {"set at null ignored", "abc", [](CPtrList& l) { l.SetAt(nullptr, item('h')); }, "abc"},
    {"refill after emptied", "a", [](CPtrList& l) { l.RemoveHead(); l.AddTail(item('b')); l.AddHead(item('c')); }, "cb"},
};

TEST(CPtrList, EditsKeepOrderAndLinks) {
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        CPtrList list;
        // Each case builds a fresh list, so no case depends on another.
        fill(list, c.start);
        c.edit(list);
        EXPECT_EQ(c.expected, contents(list));
    }
}

TEST(CPtrList, EmptyListAnswersNull) {
    // On an empty list every query returns null, as does GetNext or GetPrev with a null position.
    CPtrList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(0u, list.GetCount());
    EXPECT_EQ(nullptr, list.GetHeadPosition());
    EXPECT_EQ(nullptr, list.GetTailPosition());
    EXPECT_EQ(nullptr, list.GetHead());
    EXPECT_EQ(nullptr, list.GetTail());
    EXPECT_EQ(nullptr, list.FindIndex(0));
    EXPECT_EQ(nullptr, list.Find(item('a')));
    POSITION pos = nullptr;
    EXPECT_EQ(nullptr, list.GetNext(pos));
    EXPECT_EQ(nullptr, list.GetPrev(pos));
    EXPECT_EQ(nullptr, list.GetAt(nullptr));
}

TEST(CPtrList, RemovingOnlyHeadLeavesBothEndsNull) {
    // Removing the single node must reset both head and tail, or the AddHead below would link to a
    // freed node.
    CPtrList list;
    POSITION only = list.AddTail(item('a'));
    list.RemoveAt(only);
    EXPECT_EQ(nullptr, list.GetHeadPosition());
    EXPECT_EQ(nullptr, list.GetTailPosition());
    EXPECT_EQ(0u, list.GetCount());
    // The ends are usable again.
    list.AddHead(item('b'));
    EXPECT_EQ("b", contents(list));
}

TEST(CPtrList, PositionsIterateAndIndex) {
    CPtrList list;
    fill(list, "abcd");
    for (unsigned int i = 0; i < 4; ++i) {
        EXPECT_EQ('a' + static_cast<char>(i), name(list.GetAt(list.FindIndex(i))));
    }
    // Index 0xFFFFFFFF is far past the end and must give null.
    EXPECT_EQ(nullptr, list.FindIndex(list.GetCount()));
    EXPECT_EQ(nullptr, list.FindIndex(0xFFFFFFFFu));

    // GetNext hands out the element at pos and moves on; null after the last.
    POSITION pos = list.FindIndex(2);
    EXPECT_EQ('c', name(list.GetNext(pos)));
    EXPECT_EQ(list.GetTailPosition(), pos);
    EXPECT_EQ('d', name(list.GetNext(pos)));
    EXPECT_EQ(nullptr, pos);
    EXPECT_EQ(nullptr, list.GetNext(pos));

    // A position stays valid while other nodes come and go.
    POSITION c = list.FindIndex(2);
    list.RemoveHead();
    list.AddHead(item('h'));
    list.InsertBefore(c, item('g'));
    EXPECT_EQ('c', name(list.GetAt(c)));
    EXPECT_EQ("hbgcd", contents(list));

    // Removing while iterating: take the next position before removing.
    for (POSITION walk = list.GetHeadPosition(); walk != nullptr;) {
        // walk is moved past current before current is removed, so the loop never steps from a
        // freed node.
        POSITION current = walk;
        if (name(list.GetNext(walk)) != 'c') {
            list.RemoveAt(current);
        }
    }
    EXPECT_EQ("c", contents(list));
}

TEST(CPtrList, FindLocatesEachOccurrence) {
    CPtrList list;
    fill(list, "abab");
    // Find without a start searches from the head. Given a position, it searches after it: from
    // the 'b' at index 1 it reaches index 3, and from there it finds nothing.
    POSITION first = list.Find(item('b'));
    EXPECT_EQ(list.FindIndex(1), first);
    POSITION second = list.Find(item('b'), first);
    EXPECT_EQ(list.FindIndex(3), second);
    EXPECT_EQ(nullptr, list.Find(item('b'), second));
    EXPECT_EQ(nullptr, list.Find(item('h')));
    EXPECT_EQ(nullptr, list.Find(nullptr));
    // A null pointer is an element like any other and can be found once it is stored.
    list.AddTail(nullptr);
    EXPECT_EQ(list.GetTailPosition(), list.Find(nullptr));
}

// The list frees its nodes only: the elements outlive it untouched.
TEST(CPtrList, OwnsNoElements) {
    struct Tracked {
        explicit Tracked(int* count) : destroyed(count) {}
        ~Tracked() { ++*destroyed; }
        int* destroyed;
    };
    // Removing nodes and destroying the list must not destroy a single element. The test frees all
    // three itself afterwards.
    int destroyed = 0;
    std::vector<Tracked*> elements;
    {
        CPtrList list;
        for (int i = 0; i < 3; ++i) {
            elements.push_back(new Tracked(&destroyed));
            list.AddTail(elements.back());
        }
        list.RemoveAt(list.GetHeadPosition());
        list.RemoveTail();
    }
    EXPECT_EQ(0, destroyed);
    for (Tracked* element : elements) {
        delete element;
    }
    EXPECT_EQ(3, destroyed);
}

}  // namespace
