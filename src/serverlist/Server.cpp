#include "serverlist/Server.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ui/Controls.h"

CServers::~CServers() {
    std::lock_guard<std::mutex> lock(m_cs);
    while (!m_list.empty()) {
        delete m_list.front();
        m_list.pop_front();
    }
}

bool CServers::AddServer(CServer* pServer) {
    if (pServer == nullptr) {
        return false;
    }
    // The list owns the entry from here on, also when it cannot be appended.
    std::unique_ptr<CServer> owner(pServer);
    std::lock_guard<std::mutex> lock(m_cs);
    try {
        m_list.push_back(pServer);
    } catch (const std::bad_alloc&) {
        return false;
    }
    owner.release();
    return true;
}

bool CServers::AddServer(std::string strName, std::string strURL) {
    std::unique_ptr<CServer> pServer(new (std::nothrow) CServer);
    if (!pServer) {
        return false;
    }
    pServer->m_strName = std::move(strName);
    pServer->m_strURL = std::move(strURL);
    return AddServer(pServer.release());
}

void CServers::FillComboBox(CComboBox& comboBox) {
    std::lock_guard<std::mutex> lock(m_cs);
    try {
        // Each entry is added, given its address as item data and selected, in list order; done
        // in one sorted merge, so that a list of a million lines fills the box quickly.
        std::vector<CComboBox::NewItem> items;
        items.reserve(m_list.size());
        for (CServer* pServer : m_list) {
            items.push_back({pServer->m_strName, reinterpret_cast<std::uintptr_t>(pServer)});
        }
        const int nLast = comboBox.AddStrings(std::move(items));
        if (nLast != CB_ERR) {
            comboBox.SetCurSel(nLast);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory while growing the box: the items added so far stay.
    }
}

int CServers::GetCount() {
    std::lock_guard<std::mutex> lock(m_cs);
    return static_cast<int>(m_list.size());
}
