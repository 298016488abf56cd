/*
 * Implements CPtrList on heap nodes linked both ways, with a head, a tail and a count. link and
 * RemoveAt are the only places that splice nodes, and they keep those three in step. A POSITION is
 * the node's own address cast to an opaque type, so a lookup by position costs nothing but cannot
 * check that the position belongs to this list. Elements are only carried: removal deletes nodes
 * and never touches the data they point to.
 */
#include "foundation/PtrList.h"

#include <new>

#include "foundation/AppLog.h"

CPtrList::~CPtrList() {
    RemoveAll();
}

POSITION CPtrList::GetHeadPosition() const {
    return position(m_pNodeHead);
}

POSITION CPtrList::GetTailPosition() const {
    return position(m_pNodeTail);
}

void* CPtrList::GetHead() const {
    return m_pNodeHead != nullptr ? m_pNodeHead->data : nullptr;
}

void* CPtrList::GetTail() const {
    return m_pNodeTail != nullptr ? m_pNodeTail->data : nullptr;
}

// The element is read before pos moves, so a loop of GetNext calls visits the head first and ends
// with pos null after the tail.
void* CPtrList::GetNext(POSITION& pos) const {
    CNode* current = node(pos);
    if (current == nullptr) {
        return nullptr;
    }
    pos = position(current->pNext);
    return current->data;
}

void* CPtrList::GetPrev(POSITION& pos) const {
    CNode* current = node(pos);
    if (current == nullptr) {
        return nullptr;
    }
    pos = position(current->pPrev);
    return current->data;
}

void* CPtrList::GetAt(POSITION pos) const {
    CNode* current = node(pos);
    return current != nullptr ? current->data : nullptr;
}

void CPtrList::SetAt(POSITION pos, void* element) {
    CNode* current = node(pos);
    if (current != nullptr) {
        current->data = element;
    }
}

POSITION CPtrList::FindIndex(unsigned int index) const {
    // The count is checked first, so the walk never runs off the end: in a list of 3, FindIndex(2)
    // steps twice from the head and gives the tail.
    if (index >= m_nCount) {
        return nullptr;
    }
    CNode* current = m_pNodeHead;
    while (index-- > 0 && current != nullptr) {
        current = current->pNext;
    }
    return position(current);
}

POSITION CPtrList::Find(void* element, POSITION startAfter) const {
    // A non-null startAfter is dereferenced to reach the node after it, so it must be a live
    // position of this list.
    CNode* current = startAfter != nullptr ? node(startAfter)->pNext : m_pNodeHead;
    while (current != nullptr && current->data != element) {
        current = current->pNext;
    }
    return position(current);
}

CPtrList::CNode* CPtrList::link(CNode* prev, CNode* next, void* element) {
    // The braces fill pNext, pPrev and data in their declared order. When allocation fails,
    // nothing is linked and the count is unchanged.
    CNode* created = new (std::nothrow) CNode{next, prev, element};
    if (created == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CPtrList::Insert] node allocation failed");
        return nullptr;
    }
    // A null neighbour makes the new node the head (no prev) or the tail (no next). Both are null
    // only when AddTail or AddHead runs on an empty list, which makes the node head and tail at
    // once.
    if (prev != nullptr) {
        prev->pNext = created;
    } else {
        m_pNodeHead = created;
    }
    if (next != nullptr) {
        next->pPrev = created;
    } else {
        m_pNodeTail = created;
    }
    ++m_nCount;
    return created;
}

POSITION CPtrList::AddTail(void* element) {
    return position(link(m_pNodeTail, nullptr, element));
}

POSITION CPtrList::AddHead(void* element) {
    return position(link(nullptr, m_pNodeHead, element));
}

POSITION CPtrList::InsertBefore(POSITION pos, void* element) {
    CNode* next = node(pos);
    if (next == nullptr) {
        return AddHead(element);
    }
    return position(link(next->pPrev, next, element));
}

POSITION CPtrList::InsertAfter(POSITION pos, void* element) {
    CNode* prev = node(pos);
    if (prev == nullptr) {
        return AddTail(element);
    }
    return position(link(prev, prev->pNext, element));
}

void* CPtrList::RemoveHead() {
    if (m_pNodeHead == nullptr) {
        return nullptr;
    }
    // The element is read before RemoveAt deletes its node.
    void* element = m_pNodeHead->data;
    RemoveAt(position(m_pNodeHead));
    return element;
}

void* CPtrList::RemoveTail() {
    if (m_pNodeTail == nullptr) {
        return nullptr;
    }
    void* element = m_pNodeTail->data;
    RemoveAt(position(m_pNodeTail));
    return element;
}

void CPtrList::RemoveAt(POSITION pos) {
    CNode* current = node(pos);
    // Also returns at once when the list is empty, whatever position is passed.
    if (current == nullptr || m_nCount == 0) {
        return;
    }
    if (current->pPrev != nullptr) {
        current->pPrev->pNext = current->pNext;
    } else {
        m_pNodeHead = current->pNext;
    }
    if (current->pNext != nullptr) {
        current->pNext->pPrev = current->pPrev;
    } else {
        m_pNodeTail = current->pPrev;
    }
    --m_nCount;
    delete current;
}

void CPtrList::RemoveAll() {
    CNode* current = m_pNodeHead;
    while (current != nullptr) {
        CNode* next = current->pNext;
        delete current;
        current = next;
    }
    // Head, tail and count are reset after the walk, so the list is usable again.
    m_pNodeHead = nullptr;
    m_pNodeTail = nullptr;
    m_nCount = 0;
}
