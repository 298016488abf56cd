// Base of a device's data sub-blocks (events and the like) as the device
// data file holds them: one block of fixed-size records per device and
// sub-block kind, inside the device block 0x09000000 (see DeviceData.h).
// The device's table is named in its DeviceBlock slot so that a save of the
// device list writes it; at start the device reads its own sub-block back
// with the three-argument ReadFileBlock.
//
// The base keeps no records of its own: Serialize and OnRemove do nothing
// and CreateFileBlock fails (such a block is never packed from a list);
// concrete tables override Serialize.
//
// Thread safety: none inside. The owning device's list guards it with its
// list lock (saves read the block under it).
#pragma once

#include <cstdint>

#include "foundation/DataHeader.h"
#include "foundation/Types.h"

class CDeviceEntry;

class CDeviceDataEntry : public CDataHeader {
public:
    CDeviceDataEntry();
    ~CDeviceDataEntry() override;

    void Serialize(CDataArchive& archive) override;
    BOOL CreateFileBlock(uint32_t blockKey) override;
    void OnRemove(POSITION position) override;
    // Records are of one size: entry n lies at the first record plus n times
    // the first record's dwSize. Null beyond the block's records.
    DataHeader* GetAt(int index) override;
    // The record after entry (its dwSize and dwTotalSize on), null past the
    // end of the block.
    DataHeader* GetNextEntryBlock(DataHeader* entry) const;

    // Binds the table to its device; 1.
    virtual BOOL Initialize(CDeviceEntry* device);
    // Reads sub-block subBlockKey of device deviceKey from the data file at
    // path: the file's device block is checked whole before anything is
    // taken from it, the sub-block is loaded through Serialize and checked
    // again. 1 when it replaced the table's block (version = the file's,
    // key base = the last record's key); 0 when the file cannot be opened
    // (no message), or the device, the sub-block or a sound block is not
    // there (logged), the table then keeping what it held.
    virtual BOOL ReadFileBlock(const char* path, uint32_t deviceKey, uint32_t subBlockKey);
    using CDataHeader::ReadFileBlock;

    CDeviceEntry* GetDevice() const { return m_pDevice; }

protected:
    CDeviceEntry* m_pDevice;
};
