// Every control of the kit on one page, for the browser tests and for
// looking at both themes. The theme comes from "?theme=dark".

import { createRoot } from "react-dom/client";
import { Languages, LoaderCircle, RefreshCw, X } from "lucide-react";
import { useState } from "react";
import "../../src/index.css";
import { Button, IconButton, inputField, Kbd, KeyCombo, Logo, Segmented, Toggle } from "../../src/kit/kit";

const params = new URLSearchParams(location.search);
document.documentElement.dataset.theme = params.get("theme") ?? "light";

const roles = ["window", "surface", "subtle", "hover", "selected", "accent", "accent-soft", "good", "good-soft", "warn", "warn-soft", "bad", "bad-soft"];

function Gallery() {
  const [on, setOn] = useState(true);
  const [seg, setSeg] = useState("light");
  return (
    <div className="bg-window p-5 text-ink" id="gallery">
      <section className="flex flex-wrap items-center gap-2" data-row="buttons-md">
        <Button variant="secondary">Secondary</Button>
        <Button variant="primary">Primary</Button>
        <Button variant="ghost">Ghost</Button>
        <Button variant="accent">
          <Languages size={14} />
          Dịch
        </Button>
        <Button variant="danger">Xoá</Button>
        <Button variant="accent" disabled>
          <LoaderCircle size={14} className="animate-spin" />
          Đang dịch
        </Button>
      </section>
      <section className="mt-3 flex flex-wrap items-center gap-2" data-row="buttons-sm">
        <Button size="sm">Small</Button>
        <Button size="sm" variant="accent">
          Small accent
        </Button>
        <Button size="sm" variant="ghost">
          <RefreshCw size={13} />
          Thử lại
        </Button>
        <IconButton label="Đóng">
          <X size={16} />
        </IconButton>
        <IconButton label="Làm mới" active>
          <RefreshCw size={16} />
        </IconButton>
      </section>
      <section className="mt-3 flex flex-wrap items-center gap-3" data-row="keys">
        <Kbd>Esc</Kbd>
        <KeyCombo combo="Ctrl+Alt+Win+K" />
        <KeyCombo combo="F8" />
        <Segmented
          label="Giao diện"
          value={seg}
          onChange={setSeg}
          options={[
            { value: "system", label: "Hệ thống" },
            { value: "light", label: "Sáng" },
            { value: "dark", label: "Tối" },
          ]}
        />
        <Toggle checked={on} onChange={setOn} label="Bật" />
        <Toggle checked={false} label="Tắt" />
        <Logo />
        <Logo size={32} />
      </section>
      <section className="mt-3 flex flex-wrap items-center gap-3">
        <input className={inputField} placeholder="Tìm trong cài đặt" />
        <span lang="ja" data-probe="ja">日本語のテキスト</span>
        <span className="stream-caret text-[13px]">Đang viết</span>
      </section>
      <section className="mt-3 flex flex-wrap gap-1.5">
        {roles.map((r) => (
          <div key={r} className="flex h-12 w-20 items-end rounded-md border border-line p-1 text-[10px] text-ink-2" style={{ background: `var(--color-${r})` }}>
            {r}
          </div>
        ))}
      </section>
      <section className="mt-3 flex gap-3">
        <div className="skeleton h-3 w-40" />
        <div className="rounded-lg bg-surface p-3 text-[12px] shadow-popup">popup shadow</div>
        <div className="anim-popup rounded-full bg-[#1b1d22] px-4 py-2 text-[13px] text-white shadow-popup dark:bg-[#eceef2] dark:text-[#1b1d22]">
          Đã chép
        </div>
        <div className="rounded-md bg-accent/25 px-2 py-1 text-[12px]">accent/25</div>
      </section>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Gallery />);
