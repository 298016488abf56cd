// CPtrList: a doubly linked list of untyped pointers walked with positions.
//
// The list owns its nodes, never the elements: removing a node or destroying
// the list leaves the pointed-to objects alone, so whoever fills the list
// releases the elements (the data tables do so through their OnRemove).
// A POSITION is an opaque handle to one node; it stays valid until that node
// is removed or the list is destroyed. Positions of one list must not be
// handed to another.
//
// Thread safety: none. A list is guarded by its owner.
#pragma once

#include <cstdint>

// Opaque node handle; never dereferenced by callers.
struct CPtrListPosition;
typedef CPtrListPosition* POSITION;

class CPtrList {
public:
    CPtrList() = default;
    // Frees the nodes, not the elements.
    virtual ~CPtrList();

    // A copy would share nothing but the element pointers; lists are never
    // copied.
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // First or last node; null when the list is empty.
    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;

    // First or last element; null when the list is empty.
    void* GetHead() const;
    void* GetTail() const;

    // The element at pos, moving pos to the next (or previous) node; pos
    // becomes null after the last (first) node. A null pos gives null.
    void* GetNext(POSITION& pos) const;
    void* GetPrev(POSITION& pos) const;

    // Read or replace the element at a node; null pos: null, nothing set.
    void* GetAt(POSITION pos) const;
    void SetAt(POSITION pos, void* element);

    // Node of the i-th element (from 0); null when i is not below the count.
    POSITION FindIndex(unsigned int index) const;
    // First node after startAfter (from the head when null) that holds
    // element; null when there is none.
    POSITION Find(void* element, POSITION startAfter = nullptr) const;

    // Append or prepend; return the new node (null when out of memory).
    POSITION AddTail(void* element);
    POSITION AddHead(void* element);

    // Insert before or after a node and return the new node. A null position
    // inserts at the head (before) or at the tail (after).
    POSITION InsertBefore(POSITION pos, void* element);
    POSITION InsertAfter(POSITION pos, void* element);

    // Unlink the first or last node and return its element; null when empty.
    void* RemoveHead();
    void* RemoveTail();

    // Unlink a node; its element is not freed. Ignored for a null position
    // or an empty list.
    void RemoveAt(POSITION pos);

    // Unlink every node; the elements are not freed.
    void RemoveAll();

private:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        void* data;
    };

    static CNode* node(POSITION pos) { return reinterpret_cast<CNode*>(pos); }
    static POSITION position(CNode* n) { return reinterpret_cast<POSITION>(n); }

    // A new node linked between prev and next (either may be null).
    CNode* link(CNode* prev, CNode* next, void* element);

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    uint32_t m_nCount = 0;
};
