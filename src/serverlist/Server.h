// CServer and CServers: the entries of a server list (display name and manifest URL) and the
// list that owns them, in the order they were added.
//
// Any thread; every CServers call holds m_cs throughout. An entry, once added, stays at the same
// address until the list is destroyed, so combobox items may borrow it.
#pragma once

#include <list>
#include <mutex>
#include <string>

class CComboBox;

class CServer {
public:
    virtual ~CServer() = default;
    std::string m_strName;
    std::string m_strURL;
};

class CServers {
public:
    CServers() = default;
    virtual ~CServers();
    CServers(const CServers&) = delete;
    CServers& operator=(const CServers&) = delete;

    // Appends the entry and takes ownership; false (nothing added) for null.
    bool AddServer(CServer* pServer);
    // Appends a new entry with these fields; false when none could be made.
    bool AddServer(std::string strName, std::string strURL);
    // For every entry in order: adds its name to the box (sorted), sets the item's data to the
    // entry's address and selects the item. The entry added last ends up selected.
    void FillComboBox(CComboBox& comboBox);
    int GetCount();

private:
    std::list<CServer*> m_list;  // guarded by m_cs; owns the entries
    std::mutex m_cs;
};
